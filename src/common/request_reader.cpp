/*
 * Turns parsed JSON values into typed results and builds the refusal messages the page shows. The
 * as_* converters check a value's JSON kind and range, and on refusal build "invalid type" or
 * "invalid value" text through describe, which uses float_text for floats. read_fields walks an
 * object's members against a list of Field entries whose read callbacks wrap the converters.
 * read_operation checks the tag of a tagged record first, so a caller reads the tag, picks the
 * record shape, then reads its fields with the tag skipped. Every failure is returned as the
 * finished message string.
 */
#include "common/request_reader.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace halvane_lib::reader {

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[64];
  // Scientific form with the shortest digits that read back to the same double, so only the
  // mantissa digits and the exponent need rearranging below.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string text(buffer, end);
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.erase(0, 1);
  auto e = text.find('e');
  std::string mantissa = text.substr(0, e);
  // An exponent is always present here: scientific output always carries one, and NaN and infinity
  // returned earlier.
  int exponent = std::stoi(text.substr(e + 1));
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  // digits d1 d2 ... with the decimal point after d1, shifted by exponent
  int point = 1 + exponent;
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    // A whole number gets its trailing zeros and then ".0", so 1e20 is written with all twenty-one
    // digits rather than an exponent.
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  // Zero yields "0.0", and negative zero "-0.0", because the sign was stripped earlier and is
  // added back below.
  if (digits == "0") out = "0.0";
  return (negative ? "-" : "") + out;
}

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    // The string is placed between quotes as it is, with nothing inside it escaped.
    case Json::value_t::string: return "string \"" + value.get<std::string>() + "\"";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// Example: one name gives "`slot`", two give "`slot` or `id`", three or more give "one of `a`,
// `b`, `c`"; an empty list gives "nothing".
std::string expected_names(std::span<const std::string_view> names) {
  auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.empty()) return "nothing";
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}
std::string invalid_value(const Json& value, std::string_view expected) {
  return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

Result<std::uint64_t> as_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    // A negative integer has the right kind but the wrong range, so it is an invalid value; a
    // float is an invalid type even when whole, such as 3.0.
    if (v < 0) return fail(invalid_value(value, "u64"));
    return static_cast<std::uint64_t>(v);
  }
  return fail(invalid_type(value, "u64"));
}

Result<std::int64_t> as_i64(const Json& value) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    // Unsigned values above 9,223,372,036,854,775,807 do not fit and are refused as invalid
    // values.
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return fail(invalid_value(value, "i64"));
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return fail(invalid_type(value, "i64"));
}

Result<std::uint32_t> as_u32(const Json& value) {
  if (value.is_number_integer() || value.is_number_unsigned()) {
    // Unsigned values must be at most 4,294,967,295, and signed ones must lie between 0 and that
    // bound; so -1 and 4,294,967,296 both fail with "invalid value".
    if (value.is_number_unsigned() ? value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()
                                   : value.get<std::int64_t>() < 0 ||
                                         value.get<std::int64_t>() > std::numeric_limits<std::uint32_t>::max()) {
      return fail(invalid_value(value, "u32"));
    }
    // Reading as int64 is exact here because the check above has bounded the value to the uint32
    // range.
    return static_cast<std::uint32_t>(value.get<std::int64_t>());
  }
  return fail(invalid_type(value, "u32"));
}

Result<float> as_f32(const Json& value) {
  // Any JSON number, integers included, is accepted and narrowed to float, so precision beyond
  // float's is lost without an error.
  if (!value.is_number()) return fail(invalid_type(value, "f32"));
  return static_cast<float>(value.get<double>());
}

Result<double> as_f64(const Json& value) {
  if (!value.is_number()) return fail(invalid_type(value, "f64"));
  return value.get<double>();
}

Result<bool> as_bool(const Json& value) {
  if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<std::string> as_string(const Json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<std::optional<double>> as_optional_f64(const Json& value) {
  // Null is taken as none; a present value that is not a number still fails with the f64
  // converter's message.
  if (value.is_null()) return std::optional<double>{};
  auto v = as_f64(value);
  if (!v) return fail(v.error());
  return std::optional<double>(*v);
}

Result<std::optional<std::string>> as_optional_string(const Json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  auto v = as_string(value);
  if (!v) return fail(v.error());
  return std::optional<std::string>(*v);
}

Status read_fields(const Json& object, std::span<const Field> fields, std::string_view skip) {
  // seen runs parallel to fields and marks which ones appeared, for the required check after the
  // member loop.
  std::vector<bool> seen(fields.size(), false);
  std::vector<std::string_view> names;
  for (const auto& f : fields) names.push_back(f.name);
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    // An empty skip turns skipping off, so a member named "" is then treated like any other.
    if (!skip.empty() && key == skip) continue;
    bool known = false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name == key) {
        known = true;
        seen[i] = true;
        // The first failing conversion is returned unchanged and later members are not read;
        // fields read before it have already written their targets.
        if (auto read = fields[i].read(it.value()); !read) return read;
        break;
      }
    }
    // The message lists every field name, required or not, but never the skipped tag; for example,
    // fields slot and id give "unknown field `x`, expected `slot` or `id`".
    if (!known) return fail("unknown field `" + key + "`, expected " + expected_names(names));
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Missing required fields are checked in field order, so only the first missing one is named.
    if (fields[i].required && !seen[i]) return fail("missing field `" + std::string(fields[i].name) + "`");
  }
  return {};
}

Result<std::string> read_operation(const Json& value, std::string_view record,
                                   std::span<const std::string_view> operations, std::string_view tag) {
  // A non-object is described with the caller's record text, for example "invalid type: sequence,
  // expected internally tagged enum Request".
  if (!value.is_object()) return fail(invalid_type(value, record));
  auto it = value.find(std::string(tag));
  if (it == value.end()) return fail("missing field `" + std::string(tag) + "`");
  if (!it->is_string()) return fail(invalid_type(*it, "variant identifier"));
  std::string name = it->get<std::string>();
  for (auto op : operations)
    if (op == name) return name;
  // The tag's value must match an operation name exactly, case included.
  return fail("unknown variant `" + name + "`, expected " + expected_names(operations));
}

}  // namespace halvane_lib::reader
