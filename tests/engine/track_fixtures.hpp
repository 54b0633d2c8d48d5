/*
 * In-memory stereo tracks for engine tests. make_track fills the interleaved frame buffer and the
 * analysis fields from a per-frame sample function, and the constant and sine helpers supply that
 * function.
 */
#pragma once
#include <cmath>
#include <cstddef>
#include <functional>
#include <numbers>
#include <string>

#include "media/decoded_track.hpp"

namespace halvane_lib::engine::testing {

// A decoded track of `frames` stereo frames whose left and right samples come from `sample(i)`.
inline media::DecodedTrack make_track(std::size_t frames, std::uint32_t rate,
                                      const std::function<float(std::size_t)>& sample) {
  media::DecodedTrack track;
  track.analysis.sample_rate = rate;
  track.analysis.channels = 2;
  track.analysis.duration_sec = static_cast<double>(frames) / rate;
  // The buffer is interleaved: frame i occupies slots 2i (left) and 2i+1 (right), and both get the
  // same sample.
  track.frames.resize(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    track.frames[2 * i] = sample(i);
    track.frames[2 * i + 1] = sample(i);
  }
  return track;
}

inline media::DecodedTrack constant_track(std::size_t frames, float value, std::uint32_t rate = 48000) {
  return make_track(frames, rate, [value](std::size_t) { return value; });
}

inline media::DecodedTrack sine_track(double hz, double seconds, float amplitude = 0.5f, std::uint32_t rate = 48000) {
  // The cast truncates: 0.5 s at 48 kHz gives 24,000 frames, and any fractional frame is dropped.
  const auto frames = static_cast<std::size_t>(seconds * rate);
  return make_track(frames, rate, [=](std::size_t i) {
    return static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  });
}

// Sixty-four copies of `c`, so tests get distinct fixed ids by passing different characters.
inline std::string track_id(char c) { return std::string(64, c); }

}  // namespace halvane_lib::engine::testing
