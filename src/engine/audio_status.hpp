#pragma once
// The engine as the rest of the program sees it: a snapshot the engine thread publishes whole.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace halvane_lib::engine {

// The defaults are what a snapshot shows before the engine's first publication (gain 0, master off);
// every published entry, even of an empty lane, carries the lane's own values.
struct LaneStatus {
  std::optional<std::string> trackId;
  double positionSec = 0;
  double durationSec = 0;
  bool playing = false;
  float gain = 0;
  bool cue = false;
  bool master = false;
  float peak = 0;
};

struct AudioStatus {
  bool running = false;
  std::optional<std::string> device;
  std::uint16_t channels = 0;
  std::uint32_t sampleRate = 48000;
  std::uint32_t bufferFrames = 256;
  std::uint64_t underrunFrames = 0;
  std::uint64_t deviceErrors = 0;
  std::uint64_t clippedFrames = 0;
  std::array<LaneStatus, 6> voices{};
  float crossfader = 0.5f;
  float masterPeak = 0;
};

}  // namespace halvane_lib::engine
