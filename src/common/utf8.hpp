#pragma once
#include <string>
#include <string_view>

namespace halvane_lib {

// Strict: no overlong forms, no surrogates, nothing above U+10FFFF, no truncated sequences.
bool is_valid_utf8(std::string_view bytes);

// Each maximal invalid subsequence becomes U+FFFD, as the usual lossy conversions do.
std::string utf8_lossy(std::string_view bytes);

}  // namespace halvane_lib
