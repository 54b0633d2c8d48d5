#pragma once
#include <string>
#include <string_view>

namespace halvane_lib::workspace {

// Lower-cases UTF-8 text by the full Unicode rules (ICU, root locale), so one letter may become several.
// Text that is not valid UTF-8 is converted lossily first.
std::string lower_full(std::string_view text);

}  // namespace halvane_lib::workspace
