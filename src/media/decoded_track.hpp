#pragma once
// A decoded music file: its analysis and, when asked for, every accepted frame.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "media/analysis.hpp"

namespace halvane_lib::media {

struct DecodedTrack {
  Analysis analysis;  // schema_version 1, corrected false
  // Interleaved stereo at analysis.sample_rate: left, right, left, right, ... (mono gives each sample
  // twice). Empty unless frames were wanted; then it holds exactly the accepted frames.
  std::vector<float> frames;

  std::size_t frame_count() const { return frames.size() / 2; }
};

// Reads, hashes, decodes and measures one music file. `cancel` is polled between reads and packets
// ("Analysis cancelled."). Every failure is one of the fixed messages; nothing is written anywhere.
Result<DecodedTrack> decode(std::string_view path, const std::atomic<bool>& cancel, bool want_frames);

// Limits of decoding.
inline constexpr std::size_t kMaxKeptFrames = std::size_t{1} << 25;  // 256 MiB of stereo f32
inline constexpr std::uint64_t kMaxSecondsPerTrack = 21600;        // six hours
inline constexpr unsigned kMinSampleRate = 8000;
inline constexpr unsigned kMaxSampleRate = 192000;

}  // namespace halvane_lib::media
