/*
 * Validates the two outgoing request bodies against closed shapes and returns the message of the
 * first rule broken. Small predicates check exact member sets, inclusive number ranges, lengths in
 * code points and track ids. validate_plan_input applies them in a fixed order. The catalog is
 * checked before the current set because each current entry must name a catalog id.
 */
#include "service/request_checks.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace halvane_lib::service {

namespace {

// Characters are code points; the parser has already made sure the text is valid UTF-8.
std::size_t code_points(std::string_view text) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx): "é" is C3 A9 and counts
  // once.
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, written C2 80 to C2 9F).
bool has_control_character(std::string_view text) {
  // Tab and line feed fall below 0x20, so they are rejected like any other control character.
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// True only for an object whose members are exactly the listed names, with none missing and none
// extra; the size comparison catches extra members.
bool has_exactly(const Json& object, std::initializer_list<std::string_view> names) {
  if (!object.is_object() || object.size() != names.size()) return false;
  for (auto name : names) {
    if (!object.contains(name)) return false;
  }
  return true;
}

// A number written without fraction and exponent.
bool is_whole(const Json& value) { return value.is_number_integer(); }

// Accepts unsigned values and signed ones at or above zero; 1.0 is not whole and fails.
bool is_non_negative_whole(const Json& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

bool number_within(const Json& value, double low, double high) {
  if (!value.is_number()) return false;
  double number = value.get<double>();
  return number >= low && number <= high;
}

// Zero is excluded; the upper bound is included.
bool positive_up_to(const Json& value, double high) {
  if (!value.is_number()) return false;
  double number = value.get<double>();
  return number > 0 && number <= high;
}

bool text_of_length(const Json& value, std::size_t low, std::size_t high) {
  if (!value.is_string()) return false;
  std::size_t length = code_points(value.get_ref<const std::string&>());
  return length >= low && length <= high;
}

// Requires exactly 64 lowercase hexadecimal characters; uppercase digits are refused.
bool is_track_id(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Reads members with operator[], so it relies on the caller's has_exactly check having confirmed
// that they exist. A null bpm or key is accepted as not measured. A key may be empty but may not
// exceed 20 code points.
bool valid_metadata(const Json& entry) {
  if (!positive_up_to(entry["durationSec"], 21600)) return false;
  const Json& bpm = entry["bpm"];
  if (!bpm.is_null() && !number_within(bpm, 40, 220)) return false;
  const Json& key = entry["key"];
  if (!key.is_null()) {
    if (!key.is_string()) return false;
    const auto& text = key.get_ref<const std::string&>();
    if (code_points(text) > 20 || has_control_character(text)) return false;
  }
  return number_within(entry["rms"], 0, 8);
}

// The track id must appear among the catalog ids, found by a linear search per entry; several
// entries may use the same id.
bool valid_current_entry(const Json& entry, const std::vector<std::string_view>& catalog_ids) {
  if (!has_exactly(entry, {"trackId", "startSec", "durationSec", "locked", "reason"})) return false;
  const Json& track = entry["trackId"];
  if (!track.is_string()) return false;
  const auto& track_id = track.get_ref<const std::string&>();
  if (std::find(catalog_ids.begin(), catalog_ids.end(), track_id) == catalog_ids.end()) return false;
  return number_within(entry["startSec"], 0, 86400) && positive_up_to(entry["durationSec"], 21600) &&
         entry["locked"].is_boolean() && text_of_length(entry["reason"], 1, 500);
}

}  // namespace

// schemaVersion must be the integer 1, so 1.0 fails. The instruction may be empty, but the brief
// may not.
Status validate_plan_input(const Json& input) {
  if (!has_exactly(input, {"schemaVersion", "revision", "brief", "instruction", "totalSec", "catalog", "current"}) ||
      !(is_whole(input["schemaVersion"]) && input["schemaVersion"] == 1) || !is_non_negative_whole(input["revision"]) ||
      !text_of_length(input["brief"], 1, 4000) || !text_of_length(input["instruction"], 0, 2000) ||
      !number_within(input["totalSec"], 60, 86400)) {
    return fail("Invalid planning request.");
  }
  const Json& catalog = input["catalog"];
  const Json& current = input["current"];
  if (!catalog.is_array()) return fail("Invalid planning catalog.");
  if (!current.is_array()) return fail("Invalid current set.");
  // The catalog holds 1 to 200 entries and the current set 0 to 500.
  if (catalog.empty() || catalog.size() > 200 || current.size() > 500) {
    return fail("Planning request exceeds the supported size.");
  }
  for (const auto& entry : catalog) {
    if (!has_exactly(entry, {"id", "durationSec", "bpm", "key", "rms"}) || !is_track_id(entry["id"])) {
      return fail("Send only opaque track IDs and measured planning metadata.");
    }
    if (!valid_metadata(entry)) return fail("Invalid measured planning metadata.");
  }
  // These views point into the strings of `input`, so they stay valid only while `input` is alive
  // and unchanged.
  std::vector<std::string_view> catalog_ids;
  catalog_ids.reserve(catalog.size());
  for (const auto& entry : catalog) catalog_ids.push_back(entry["id"].get_ref<const std::string&>());
  for (const auto& entry : current) {
    if (!valid_current_entry(entry, catalog_ids)) return fail("Invalid current set entry.");
  }
  // The same compact text that the transport posts.
  if (write_json(input).size() > kMaxPlanRequestBytes) return fail("Planning request is too large.");
  return {};
}

// Each fault has its own message, checked in this order: not an object, a member count other than
// one, a missing or non-string "brief", then a length outside 1 to 4000 code points.
Status validate_refine_input(const Json& input) {
  if (!input.is_object()) return fail("Invalid brief request.");
  if (input.size() != 1) return fail("Send only the brief text.");
  auto brief = input.find("brief");
  if (brief == input.end() || !brief->is_string()) return fail("Invalid brief request.");
  if (!text_of_length(*brief, 1, 4000)) return fail("A brief must be between 1 and 4000 characters.");
  return {};
}

}  // namespace halvane_lib::service
