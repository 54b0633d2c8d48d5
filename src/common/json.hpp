#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace halvane_lib {

// nlohmann's default object is a std::map, so members always come out in ascending byte order.
using Json = nlohmann::json;

// The one writer of back-end answers: compact, members in byte order, doubles in their shortest exact
// form, non-finite numbers as null, non-ASCII kept as UTF-8 (invalid bytes replaced rather than throwing).
std::string write_json(const Json& value);

// Strict text reader: refuses duplicate member names at any depth, nesting deeper than `max_depth`,
// a byte-order mark, anything but space, tab, LF and CR around the value, invalid UTF-8 and trailing text.
inline constexpr int kMaxJsonDepth = 128;
Result<Json> parse_json_strict(std::string_view text, int max_depth = kMaxJsonDepth);

}  // namespace halvane_lib
