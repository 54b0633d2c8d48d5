#pragma once
// The six-lane mixer: a plain value without threads or locks. The engine thread owns one for live play and
// the offline renderer builds its own per set entry, so both hear exactly the same arithmetic.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "common/result.hpp"
#include "media/decoded_track.hpp"

namespace halvane_lib::engine {

inline constexpr std::size_t kLaneCount = 6;
inline constexpr double kOutputRate = 48000.0;
// Loaded audio over all six lanes, at 8 bytes per stereo frame.
inline constexpr std::uint64_t kLoadedAudioBudgetBytes = 536'870'912;
inline constexpr std::uint64_t kBytesPerStereoFrame = 8;

// master left, master right, cue left, cue right; each within -1 to 1
using OutputFrame = std::array<float, 4>;

struct Lane {
  std::optional<std::pair<double, double>> loop_frames;  // (start, end) in source frames
  std::optional<media::DecodedTrack> track;
  std::optional<std::string> track_id;
  double position = 0;                  // source frames, fractional
  std::array<float, 4> filter_state{};  // low split (left, right), high split (left, right)
  float gain = 1.0f;                    // what the user set; the ramp moves toward it
  float ramp_gain = 0;                  // what is applied to the samples
  float eq_low = 1.0f;
  float eq_mid = 1.0f;
  float eq_high = 1.0f;
  float peak = 0;  // since the status last read it
  bool playing = false;
  bool cue = false;
  bool master = true;

  bool has_track() const { return track.has_value(); }
  // Stereo frames of the loaded track; 0 without one.
  std::uint64_t frame_count() const;
};

using Lanes = std::array<Lane, kLaneCount>;

struct Mixer {
  Lanes lanes{};
  std::uint64_t clipped_frames = 0;
  float crossfader = 0.5f;
  float master_peak = 0;
};

// Whether `new_frames` may go into `slot` given the frame counts every lane holds now: the lane being
// replaced does not count, and exactly the budget is accepted.
bool fits_audio_budget(const std::array<std::uint64_t, kLaneCount>& lane_frames, std::size_t slot,
                       std::uint64_t new_frames);

// Installs a decoded track into a lane, which returns to loaded-and-stopped at position 0.
// Refusals: "Invalid deck or clip lane.", "Pause the deck before replacing its track.", the budget message.
Status load_lane(Lanes& lanes, std::uint64_t slot, std::string track_id, media::DecodedTrack track);
// The same, handing whatever track the call lets go of (the replaced one, or the refused new one) to
// `released` instead of freeing it here, so a real-time owner can free it on another thread.
Status load_lane(Lanes& lanes, std::uint64_t slot, std::string track_id, media::DecodedTrack track,
                 std::optional<media::DecodedTrack>& released);

// Returns the lane to its reset values with no track; the track is moved out for the caller to free.
std::optional<media::DecodedTrack> unload_lane(Lane& lane);

// Advances every lane by one 48 kHz output frame. Never allocates, locks or fails.
OutputFrame mix_frame(Mixer& mixer);

}  // namespace halvane_lib::engine
