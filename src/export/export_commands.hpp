#pragma once
#include "lib/frame/command_frame.hpp"

namespace halvane_lib {
void studio_export(CommandCall call);
void studio_save_set_list(CommandCall call);
}  // namespace halvane_lib
