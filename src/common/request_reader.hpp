#pragma once
// Readers for the page's arguments and request records. Their refusal texts are the ones the page shows
// ("missing field `x`", "unknown field `x`, expected `a` or `b`", "invalid type: string \"x\", expected a
// boolean", ...), and members are met in ascending byte order of their names, as the parsed object keeps them.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/result.hpp"

namespace halvane_lib::reader {

// "integer `-1`", "floating point `1.0`", "boolean `true`", "string \"x\"", "null", "sequence", "map".
std::string describe(const Json& value);
// A float as the page's messages write it: every digit, no exponent, ".0" added to a whole number.
std::string float_text(double value);
// `a` / `a` or `b` / one of `a`, `b`, `c`
std::string expected_names(std::span<const std::string_view> names);

std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);

Result<std::uint64_t> as_u64(const Json& value);
Result<std::int64_t> as_i64(const Json& value);
Result<std::uint32_t> as_u32(const Json& value);
Result<float> as_f32(const Json& value);
Result<double> as_f64(const Json& value);
Result<bool> as_bool(const Json& value);
Result<std::string> as_string(const Json& value);
// absent or null is none
Result<std::optional<double>> as_optional_f64(const Json& value);
Result<std::optional<std::string>> as_optional_string(const Json& value);

// One field of a record: its JSON name, whether it must be present, and how its value is taken.
struct Field {
  std::string_view name;
  bool required;
  std::function<Status(const Json&)> read;
};

template <class T, class Convert>
Field required(std::string_view name, T& target, Convert convert) {
  return Field{name, true, [&target, convert](const Json& value) -> Status {
                 auto converted = convert(value);
                 if (!converted) return fail(converted.error());
                 target = std::move(*converted);
                 return {};
               }};
}

template <class T, class Convert>
Field optional(std::string_view name, T& target, Convert convert) {
  Field field = required(name, target, convert);
  field.required = false;
  return field;
}

// Reads the members of `object` into `fields`, in member order: an unknown member, a failed conversion or
// (afterwards, in field order) a missing required field ends the reading. `skip` names a member that is
// not a field (the tag of a tagged record). `object` must be a JSON object.
Status read_fields(const Json& object, std::span<const Field> fields, std::string_view skip = {});
inline Status read_fields(const Json& object, std::initializer_list<Field> fields, std::string_view skip = {}) {
  return read_fields(object, std::span<const Field>(fields.begin(), fields.size()), skip);
}

// The "operation" tag of a tagged record: the record must be an object holding a known operation name.
// `record` is the short description used when the value is no object ("internally tagged enum Request").
Result<std::string> read_operation(const Json& value, std::string_view record,
                                   std::span<const std::string_view> operations,
                                   std::string_view tag = "operation");

}  // namespace halvane_lib::reader
