#pragma once
#include "lib/frame/command_frame.hpp"

namespace halvane_lib {
void studio_cache(CommandCall call);
}
