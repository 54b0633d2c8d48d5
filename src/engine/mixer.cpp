/*
 * Holds the per-frame mixing arithmetic and lane loading for six lanes. load_lane checks the slot,
 * that the lane is paused and the memory budget before swapping in a track. It hands whatever it
 * lets go of back to the caller. mix_frame produces one 48 kHz output frame from each lane with a
 * track. For each lane it applies a gain ramp, loop wrap, linear interpolation, a three-band EQ
 * and, for slots 0 and 1, the crossfader. It sums the lanes into master and cue pairs and clamps
 * them, counting clipped frames and tracking peaks.
 */
#include "engine/mixer.hpp"

#include <algorithm>
#include <cmath>

namespace halvane_lib::engine {

namespace {

// Each frame the applied gain covers 0.4% of the remaining distance to its target, so a step from
// 0 to 1 reaches about 63% after 250 frames (about 5 ms at 48 kHz).
constexpr float kRampStep = 0.004f;
// Below this, a paused lane is treated as silent and skipped entirely.
constexpr float kSilentRamp = 0.00001f;
constexpr float kHalfPi = 1.5707964f;
// One-pole splits at about 250 Hz and 4 kHz at 48 kHz.
constexpr float kLowSplit = 0.0322f;
constexpr float kHighSplit = 0.4076f;

// Defaults in Lane define the reset state: no track, position 0, gain 1, flat EQ, master on.
Lane reset_lane() { return Lane{}; }

// The larger magnitude; a NaN candidate never wins.
inline float larger_magnitude(float current, float candidate) {
  float magnitude = std::fabs(candidate);
  // A NaN magnitude fails the comparison, so the current value is kept.
  return magnitude > current ? magnitude : current;
}

}  // namespace

std::uint64_t Lane::frame_count() const { return track ? track->frame_count() : 0; }

bool fits_audio_budget(const std::array<std::uint64_t, kLaneCount>& lane_frames, std::size_t slot,
                       std::uint64_t new_frames) {
  // Frame counts of tracks in memory are far below the point where these products could overflow.
  std::uint64_t bytes = new_frames * kBytesPerStereoFrame;
  for (std::size_t other = 0; other < kLaneCount; ++other) {
    if (other != slot) bytes += lane_frames[other] * kBytesPerStereoFrame;
  }
  // The budget is 536870912 bytes, or 67108864 stereo frames across all lanes, and a total of
  // exactly that is accepted.
  return bytes <= kLoadedAudioBudgetBytes;
}

Status load_lane(Lanes& lanes, std::uint64_t slot, std::string track_id, media::DecodedTrack track,
                 std::optional<media::DecodedTrack>& released) {
  if (slot >= kLaneCount) {
    released = std::move(track);
    return fail("Invalid deck or clip lane.");
  }
  Lane& lane = lanes[slot];
  if (lane.playing) {
    released = std::move(track);
    return fail("Pause the deck before replacing its track.");
  }
  std::array<std::uint64_t, kLaneCount> frames{};
  // The lane being loaded is left out of the sum, so replacing a large track with another of the
  // same size still fits.
  for (std::size_t i = 0; i < kLaneCount; ++i) frames[i] = lanes[i].frame_count();
  if (!fits_audio_budget(frames, slot, track.frame_count())) {
    released = std::move(track);
    return fail("Loaded audio exceeds the current 512 MiB performance budget. Unload a stopped lane first.");
  }
  // The old track is moved out before the new one goes in, and the lane is reset, including its
  // position, gains and EQ.
  released = unload_lane(lane);
  lane.track = std::move(track);
  lane.track_id = std::move(track_id);
  return {};
}

Status load_lane(Lanes& lanes, std::uint64_t slot, std::string track_id, media::DecodedTrack track) {
  std::optional<media::DecodedTrack> released;
  return load_lane(lanes, slot, std::move(track_id), std::move(track), released);
}

std::optional<media::DecodedTrack> unload_lane(Lane& lane) {
  std::optional<media::DecodedTrack> track = std::move(lane.track);
  lane = reset_lane();
  return track;
}

OutputFrame mix_frame(Mixer& mixer) {
  float master_left = 0, master_right = 0, cue_left = 0, cue_right = 0;

  for (std::size_t slot = 0; slot < kLaneCount; ++slot) {
    Lane& lane = mixer.lanes[slot];
    if (!lane.track) continue;

    const float target = lane.playing ? lane.gain : 0.0f;
    // A paused lane keeps a track but targets 0, so it fades out instead of cutting off.
    lane.ramp_gain = lane.ramp_gain + (target - lane.ramp_gain) * kRampStep;
    // A paused lane keeps sounding and advancing while it fades, then freezes.
    if (!lane.playing && lane.ramp_gain < kSilentRamp) continue;

    if (lane.loop_frames && lane.position >= lane.loop_frames->second) {
      const auto [start, end] = *lane.loop_frames;
      // The overshoot wraps back into the loop: with start 100, end 200 and position 203.5,
      // playback resumes at 100 + fmod(3.5, 100) = 103.5.
      lane.position = start + std::fmod(lane.position - end, end - start);
    }

    const std::uint64_t frames = lane.track->frame_count();
    // Negative and NaN positions read frame 0.
    const std::uint64_t index = lane.position >= 1.0 ? static_cast<std::uint64_t>(lane.position) : 0;
    // Running past the last frame stops the lane at once and zeroes its ramp, so the next play
    // ramps up from silence.
    if (index >= frames) {
      lane.playing = false;
      lane.ramp_gain = 0;
      continue;
    }
    // At the last frame, the partner is that same frame, so interpolation never reads past the
    // end.
    const std::uint64_t next = std::min(index + 1, frames - 1);

    float crossfade = 1.0f;
    // This is an equal-power curve. At 0.5 both decks get cos(π/4) = sin(π/4) ≈ 0.707; at 0 deck 0
    // is at full level and deck 1 is silent. Other slots are not affected.
    if (slot == 0) crossfade = std::cos(mixer.crossfader * kHalfPi);
    if (slot == 1) crossfade = std::sin(mixer.crossfader * kHalfPi);

    const float frac = static_cast<float>(lane.position - static_cast<double>(index));
    const float* samples = lane.track->frames.data();
    float out[2];
    for (int channel = 0; channel < 2; ++channel) {
      const float current = samples[index * 2 + channel];
      const float partner = samples[next * 2 + channel];
      const float s = current + frac * (partner - current);

      float& low = lane.filter_state[channel];
      float& high = lane.filter_state[2 + channel];
      // `low` tracks the signal below the low split and `high` the signal below the high split.
      low = low + kLowSplit * (s - low);
      high = high + kHighSplit * (s - high);

      // The bands are s − high (treble), high − low (mid) and low (bass). With all three EQ gains
      // at 1 they sum back to s exactly.
      const float y = lane.eq_high * (s - high) + (lane.eq_mid * (high - low) + lane.eq_low * low);
      out[channel] = lane.ramp_gain * y;
    }

    // The lane peak is taken after gain and EQ but before the crossfader.
    lane.peak = larger_magnitude(lane.peak, out[0]);
    lane.peak = larger_magnitude(lane.peak, out[1]);

    if (lane.master) {
      master_left += crossfade * out[0];
      master_right += crossfade * out[1];
    }
    if (lane.cue) {
      cue_left += out[0];
      cue_right += out[1];
    }

    // The step is the source rate over the output rate: a 44100 Hz track advances 0.91875 source
    // frames per output frame.
    lane.position += static_cast<double>(lane.track->analysis.sample_rate) / kOutputRate;
  }

  // Clipping is counted before the clamp, and only on the master pair.
  if (std::fabs(master_left) > 1.0f || std::fabs(master_right) > 1.0f) ++mixer.clipped_frames;
  // std::clamp leaves a NaN as it is.
  OutputFrame frame{std::clamp(master_left, -1.0f, 1.0f), std::clamp(master_right, -1.0f, 1.0f),
                    std::clamp(cue_left, -1.0f, 1.0f), std::clamp(cue_right, -1.0f, 1.0f)};
  // The master peak is taken from the clamped frame, so it never exceeds 1 unless a sample is NaN.
  mixer.master_peak = larger_magnitude(mixer.master_peak, frame[0]);
  mixer.master_peak = larger_magnitude(mixer.master_peak, frame[1]);
  return frame;
}

}  // namespace halvane_lib::engine
