#pragma once
// The measurement record of one track, as stored with the track and shown to the page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace halvane_lib::media {

struct Analysis {
  std::uint32_t schema_version = 1;
  double duration_sec = 0;       // accepted frames / sample rate
  std::uint32_t sample_rate = 0;  // Hz
  std::uint64_t channels = 0;     // 1 or 2
  std::optional<double> bpm;
  double bpm_confidence = 0;
  std::optional<std::string> key;  // one of the 24 key names
  double key_confidence = 0;
  double beat_offset_sec = 0;
  float peak = 0;
  double rms = 0;
  std::vector<float> waveform;  // at most 1,024 values
  std::string source_hash;      // SHA-256 of the file's bytes, lowercase hex
  bool corrected = false;

  bool operator==(const Analysis&) const = default;
};

// All fourteen members; absent `bpm`/`key` as null; f32 values widened to double.
Json analysis_json(const Analysis& analysis);
// The object form (unknown members skipped, duplicated known members refused) or the 14-element array form.
// Its error texts are never shown to the page.
Result<Analysis> analysis_from_json(std::string_view text);

}  // namespace halvane_lib::media
