#pragma once
// Tempo and beat phase from a level envelope taken as 200 values per second.
#include <optional>
#include <span>

namespace halvane_lib::media {

struct TempoEstimate {
  std::optional<double> bpm;  // 12,000 / lag for a lag of 67..200 envelope steps
  double confidence = 0;
  double beat_offset_sec = 0;
};

TempoEstimate estimate_tempo(std::span<const double> envelope);

}  // namespace halvane_lib::media
