#pragma once
// Musical key from a twelve-bin chroma vector by correlation with the Krumhansl-Kessler profiles.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace halvane_lib::media {

struct KeyEstimate {
  std::optional<std::string> key;  // "C major" ... "B minor", sharps only
  double confidence = 0;           // margin of the best score over the second
};

KeyEstimate detect_key(const std::array<double, 12>& chroma);

// One of the 24 key names that detection can produce, byte for byte.
bool valid_key(std::string_view text);

}  // namespace halvane_lib::media
