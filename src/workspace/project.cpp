/*
 * Converts the saved set between JSON and `Project` values and checks it against size and timing
 * rules. Reading goes from `project_from_text` (strict parse) or `project_from_request` into
 * `project_from_value`, which uses `read_record` for the project and again for each item. A record
 * may be an object read by member name or an array read by position. `project_to_text` builds the
 * stored form by hand in declaration order, and `validate_project` applies the limits separately
 * from parsing.
 */
#include "workspace/project.hpp"

#include <array>
#include <cmath>

#include "common/request_reader.hpp"
#include "common/utf8.hpp"

namespace halvane_lib::workspace {

namespace {

using reader::Field;

// The declared member lists, used only in the `static_assert`s that compare them with the sizes of
// the field tables.
constexpr std::array<std::string_view, 4> kProjectMembers = {"schemaVersion", "name", "brief", "items"};
constexpr std::array<std::string_view, 5> kItemMembers = {"trackId", "startSec", "durationSec", "locked", "reason"};

// For example, "invalid length 3, expected struct SetItem with 5 elements".
std::string length_failure(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

// A record read by member name from an object, or by position from an array of exactly its members.
Status read_record(const Json& value, std::string_view shape, std::span<const Field> fields) {
  // An object is read by member name; in an array, position i fills field i.
  if (value.is_object()) return reader::read_fields(value, fields);
  if (value.is_array()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // A short array fails at its first missing index, so a 3-element item array is reported with
      // length 3. A long array fails only after every field has read successfully.
      if (i >= value.size()) {
        return fail(length_failure(i, std::string(shape) + " with " + std::to_string(fields.size()) + " elements"));
      }
      if (auto read = fields[i].read(value[i]); !read) return read;
    }
    if (value.size() > fields.size()) return fail(length_failure(value.size(), "fewer elements in array"));
    return {};
  }
  return fail(reader::invalid_type(value, shape));
}

// The field table holds references into `item`, so a successful read fills it in place. In the
// array form the order is trackId, startSec, durationSec, locked, reason.
Result<SetItem> item_from_value(const Json& value) {
  SetItem item;
  const std::array<Field, 5> fields = {
      reader::required("trackId", item.track_id, reader::as_string),
      reader::required("startSec", item.start_sec, reader::as_f64),
      reader::required("durationSec", item.duration_sec, reader::as_f64),
      reader::required("locked", item.locked, reader::as_bool),
      reader::required("reason", item.reason, reader::as_string),
  };
  static_assert(fields.size() == kItemMembers.size());
  if (auto read = read_record(value, "struct SetItem", fields); !read) return fail(read.error());
  return item;
}

// The first malformed item rejects the whole list, and its message is passed up unchanged.
Result<std::vector<SetItem>> items_from_value(const Json& value) {
  if (!value.is_array()) return fail(reader::invalid_type(value, "a sequence"));
  std::vector<SetItem> items;
  items.reserve(value.size());
  for (const Json& element : value) {
    auto item = item_from_value(element);
    if (!item) return fail(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

// Accepts both letter cases, so track ids in upper or lower case hex both pass.
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Scalars are written by the one JSON writer, so strings escape and doubles print as every answer does.
Result<std::string> scalar_text(const std::string& text) {
  // Rejects invalid UTF-8 before writing, so the stored text is never made from a lossy string.
  if (!is_valid_utf8(text)) return fail("invalid UTF-8");
  return write_json(Json(text));
}

Result<std::string> number_text(double value) {
  // NaN and infinities have no JSON form and make the whole text fail.
  if (!std::isfinite(value)) return fail("non-finite number");
  return write_json(Json(value));
}

}  // namespace

// Reads the structure only; limits and timing are left to `validate_project`.
Result<Project> project_from_value(const Json& value) {
  Project project;
  const std::array<Field, 4> fields = {
      reader::required("schemaVersion", project.schema_version, reader::as_u32),
      reader::required("name", project.name, reader::as_string),
      reader::required("brief", project.brief, reader::as_string),
      reader::required("items", project.items, items_from_value),
  };
  static_assert(fields.size() == kProjectMembers.size());
  if (auto read = read_record(value, "struct Project", fields); !read) return fail(read.error());
  return project;
}

Result<Project> project_from_request(const Json& value) { return project_from_value(value); }

// Parses strictly first, so a malformed text fails before any member is read.
Result<Project> project_from_text(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return fail(parsed.error());
  return project_from_value(*parsed);
}

Json project_to_value(const Project& project) {
  Json items = Json::array();
  for (const SetItem& item : project.items) {
    items.push_back(Json{{"trackId", item.track_id},
                         {"startSec", item.start_sec},
                         {"durationSec", item.duration_sec},
                         {"locked", item.locked},
                         {"reason", item.reason}});
  }
  return Json{{"schemaVersion", project.schema_version},
              {"name", project.name},
              {"brief", project.brief},
              {"items", std::move(items)}};
}

// Written by hand rather than through `project_to_value`, so members keep declaration order. All
// four scalar conversions in each item run before one check, and any failure returns no partial
// text.
Result<std::string> project_to_text(const Project& project) {
  std::string out = "{\"schemaVersion\":" + std::to_string(project.schema_version) + ",\"name\":";
  auto name = scalar_text(project.name);
  auto brief = scalar_text(project.brief);
  if (!name || !brief) return fail("project text is not valid UTF-8");
  out += *name + ",\"brief\":" + *brief + ",\"items\":[";
  bool first = true;
  for (const SetItem& item : project.items) {
    auto track = scalar_text(item.track_id);
    auto start = number_text(item.start_sec);
    auto duration = number_text(item.duration_sec);
    auto reason = scalar_text(item.reason);
    if (!track || !start || !duration || !reason) return fail("set item cannot be written");
    if (!first) out += ',';
    first = false;
    out += "{\"trackId\":" + *track + ",\"startSec\":" + *start + ",\"durationSec\":" + *duration +
           ",\"locked\":" + (item.locked ? "true" : "false") + ",\"reason\":" + *reason + "}";
  }
  out += "]}";
  return out;
}

// Project-level limits fail with `kUnsupportedProject`, and per-item faults fail with
// `kInvalidSetTiming`. Every size is counted in bytes, not characters.
Status validate_project(const Project& project) {
  if (project.schema_version != 1 || project.name.empty() || project.name.size() > kMaxNameBytes ||
      project.brief.size() > kMaxBriefBytes || project.items.size() > kMaxItems) {
    return fail(kUnsupportedProject);
  }
  double previous_end = 0;
  for (const SetItem& item : project.items) {
    // A track id must be exactly 64 hex digits; a shorter or longer id fails before its characters
    // are checked.
    bool id_ok = item.track_id.size() == 64;
    for (char c : item.track_id) id_ok = id_ok && is_hex_digit(c);
    if (!id_ok) return fail(kInvalidSetTiming);
    // Items must be in order and must not overlap, and the first may not start before 0. After an
    // item at 0 lasting 30 s, the next may start at 30 but not at 29.9.
    if (!std::isfinite(item.start_sec) || item.start_sec < previous_end) return fail(kInvalidSetTiming);
    // Zero and negative durations are refused.
    if (!std::isfinite(item.duration_sec) || !(item.duration_sec > 0)) return fail(kInvalidSetTiming);
    double end = item.start_sec + item.duration_sec;
    // The end must be at most 86400 s: starting at 86000 with 500 s gives 86500 and fails. An
    // infinite sum also fails this test.
    if (!(end <= kMaxSetEndSec)) return fail(kInvalidSetTiming);
    if (item.reason.size() > kMaxReasonBytes) return fail(kInvalidSetTiming);
    previous_end = end;
  }
  return {};
}

}  // namespace halvane_lib::workspace
