/*
 * Declares the three workspace page commands, each taking one CommandCall.
 */
#pragma once
#include "lib/frame/command_frame.hpp"

namespace halvane_lib {
void studio_workspace(CommandCall call);
void studio_import(CommandCall call);
void studio_relink(CommandCall call);
}  // namespace halvane_lib
