/*
 * Converts a track's Analysis to and from JSON. Writing builds one object keyed by camelCase
 * member names. Reading goes through a fixed table of fourteen members, each pairing a name,
 * whether it is required, and a Reader that converts one JSON value into its field. The same table
 * serves the object form, matched by name, and the array form, matched by position.
 */
#include "media/analysis.hpp"

#include <array>
#include <functional>
#include <string_view>

#include "common/request_reader.hpp"

namespace halvane_lib::media {

Json analysis_json(const Analysis& a) {
  Json waveform = Json::array();
  for (float value : a.waveform) waveform.push_back(static_cast<double>(value));
  Json out = Json::object();
  out["schemaVersion"] = a.schema_version;
  out["durationSec"] = a.duration_sec;
  out["sampleRate"] = a.sample_rate;
  out["channels"] = a.channels;
  out["bpm"] = a.bpm ? Json(*a.bpm) : Json(nullptr);
  out["bpmConfidence"] = a.bpm_confidence;
  out["key"] = a.key ? Json(*a.key) : Json(nullptr);
  out["keyConfidence"] = a.key_confidence;
  out["beatOffsetSec"] = a.beat_offset_sec;
  out["peak"] = static_cast<double>(a.peak);
  out["rms"] = a.rms;
  out["waveform"] = std::move(waveform);
  out["sourceHash"] = a.source_hash;
  out["corrected"] = a.corrected;
  return out;
}

namespace {

using Reader = std::function<Status(Analysis&, const Json&)>;

// Builds a Reader for one field from a converter that returns a Result. On success the converted
// value is moved into the member; on failure the error passes through and the field is left as it
// was.
template <class T, class Convert>
Reader into(T Analysis::*field, Convert convert) {
  return [field, convert](Analysis& a, const Json& value) -> Status {
    auto converted = convert(value);
    if (!converted) return fail(converted.error());
    a.*field = std::move(*converted);
    return {};
  };
}

// Accepts only an array. The first element that is not a valid f32 fails the whole list, so no
// partial waveform is returned.
Result<std::vector<float>> as_f32_list(const Json& value) {
  if (!value.is_array()) return fail(reader::invalid_type(value, "a sequence"));
  std::vector<float> out;
  out.reserve(value.size());
  for (const Json& element : value) {
    auto v = reader::as_f32(element);
    if (!v) return fail(v.error());
    out.push_back(*v);
  }
  return out;
}

struct Member {
  std::string_view name;
  bool required;
  Reader read;
};

// In declaration order, which is also the order of the array form.
const std::array<Member, 14>& members() {
  // Built on the first call and reused afterwards. Entry order must match the array form, because
  // analysis_from_json indexes array elements by table position.
  static const std::array<Member, 14> table{{
      {"schemaVersion", true, into(&Analysis::schema_version, reader::as_u32)},
      {"durationSec", true, into(&Analysis::duration_sec, reader::as_f64)},
      {"sampleRate", true, into(&Analysis::sample_rate, reader::as_u32)},
      {"channels", true, into(&Analysis::channels, reader::as_u64)},
      {"bpm", false, into(&Analysis::bpm, reader::as_optional_f64)},
      {"bpmConfidence", true, into(&Analysis::bpm_confidence, reader::as_f64)},
      {"key", false, into(&Analysis::key, reader::as_optional_string)},
      {"keyConfidence", true, into(&Analysis::key_confidence, reader::as_f64)},
      {"beatOffsetSec", true, into(&Analysis::beat_offset_sec, reader::as_f64)},
      {"peak", true, into(&Analysis::peak, reader::as_f32)},
      {"rms", true, into(&Analysis::rms, reader::as_f64)},
      {"waveform", true, into(&Analysis::waveform, as_f32_list)},
      {"sourceHash", true, into(&Analysis::source_hash, reader::as_string)},
      {"corrected", true, into(&Analysis::corrected, reader::as_bool)},
  }};
  return table;
}

}  // namespace

Result<Analysis> analysis_from_json(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return fail(parsed.error());
  const Json& value = *parsed;
  const auto& table = members();
  Analysis out;
  // Each path that returns out has either read schemaVersion or failed, since that member is
  // required in both forms.
  out.schema_version = 0;
  if (value.is_array()) {
    // The array must have exactly 14 elements; 13 elements, for example, fails with "invalid
    // length 13, …". Elements are read in table order, stopping at the first failure.
    if (value.size() != table.size()) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct Analysis with 14 elements");
    }
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (auto read = table[i].read(out, value[i]); !read) return fail(read.error());
    }
    return out;
  }
  if (!value.is_object()) return fail(reader::invalid_type(value, "struct Analysis"));
  std::array<bool, 14> seen{};
  // Unknown keys match no table entry and are skipped. A known key seen a second time fails even
  // when both values are valid.
  for (auto it = value.begin(); it != value.end(); ++it) {
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (it.key() != table[i].name) continue;
      if (seen[i]) return fail("duplicate field `" + it.key() + "`");
      seen[i] = true;
      if (auto read = table[i].read(out, it.value()); !read) return fail(read.error());
      break;
    }
  }
  // Only bpm and key may be absent, and they then stay empty optionals.
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].required && !seen[i]) return fail("missing field `" + std::string(table[i].name) + "`");
  }
  return out;
}

}  // namespace halvane_lib::media
