/*
 * Tests the per-frame mixer by building a Mixer, setting Lane fields directly and stepping
 * mix_frame one frame at a time. Each step returns a four-sample OutputFrame: master left and
 * right, then cue left and right. Tests check that frame together with lane position, ramp_gain,
 * peaks and clip counters. load_lane resets every lane setting, so gain, ramp_gain, playing and
 * filter_state are set only after loading. Budget and load refusals are checked separately through
 * fits_audio_budget and load_lane.
 */
#include "engine/mixer.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/track_fixtures.hpp"

using namespace halvane_lib;
using namespace halvane_lib::engine;
using namespace halvane_lib::engine::testing;

namespace {

// A mixer with `track` in `slot`, already at full ramp, playing through master.
Mixer playing_mixer(std::size_t slot, media::DecodedTrack track, float gain = 1.0f) {
  Mixer mixer;
  EXPECT_TRUE(load_lane(mixer.lanes, slot, track_id('a'), std::move(track)));
  Lane& lane = mixer.lanes[slot];
  lane.gain = gain;
  // load_lane leaves ramp_gain at 0, so copying the gain here skips the fade-in and the lane
  // sounds at full level from its first frame.
  lane.ramp_gain = gain;
  lane.playing = true;
  return mixer;
}

}  // namespace

// Every setting of lane 3 is dirtied before the load to show that load_lane resets each one, not
// only the track and position.
TEST(Mixer, DefaultsAndLoadResetsTheLane) {
  Mixer mixer;
  EXPECT_EQ(mixer.crossfader, 0.5f);
  EXPECT_EQ(mixer.clipped_frames, 0u);
  Lane& lane = mixer.lanes[3];
  lane.position = 77;
  lane.gain = 1.5f;
  lane.cue = true;
  lane.master = false;
  lane.eq_low = 0;
  lane.loop_frames = std::pair{1.0, 2.0};
  lane.filter_state = {1, 1, 1, 1};
  ASSERT_TRUE(load_lane(mixer.lanes, 3, track_id('b'), constant_track(10, 0.1f)));
  EXPECT_EQ(lane.position, 0);
  EXPECT_EQ(lane.gain, 1.0f);
  EXPECT_EQ(lane.ramp_gain, 0.0f);
  EXPECT_FALSE(lane.cue);
  EXPECT_TRUE(lane.master);
  EXPECT_EQ(lane.eq_low, 1.0f);
  EXPECT_FALSE(lane.loop_frames);
  EXPECT_EQ(lane.filter_state, (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_EQ(lane.track_id, track_id('b'));
  EXPECT_EQ(lane.frame_count(), 10u);
}

TEST(Mixer, LoadRefusals) {
  Mixer mixer;
  std::optional<media::DecodedTrack> released;
  // Slot 6 is past the last lane, but the refused track is still handed back through released
  // rather than dropped.
  auto refused = load_lane(mixer.lanes, 6, track_id('a'), constant_track(4, 0.1f), released);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Invalid deck or clip lane.");
  ASSERT_TRUE(released);  // the refused track is handed back for freeing
  EXPECT_EQ(released->frame_count(), 4u);

  ASSERT_TRUE(load_lane(mixer.lanes, 2, track_id('a'), constant_track(4, 0.1f)));
  mixer.lanes[2].playing = true;
  // A playing lane refuses a new track and keeps the old one, including its 4-frame length.
  refused = load_lane(mixer.lanes, 2, track_id('b'), constant_track(8, 0.1f), released);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Pause the deck before replacing its track.");
  EXPECT_EQ(mixer.lanes[2].track_id, track_id('a'));
  EXPECT_EQ(mixer.lanes[2].frame_count(), 4u);

  mixer.lanes[2].playing = false;
  // Once paused, the load succeeds and released holds the 4-frame track it displaced.
  ASSERT_TRUE(load_lane(mixer.lanes, 2, track_id('c'), constant_track(8, 0.1f), released));
  ASSERT_TRUE(released);  // the replaced track
  EXPECT_EQ(released->frame_count(), 4u);
}

TEST(Mixer, AudioBudgetCountsFramesOfOtherLanes) {
  constexpr std::uint64_t kBudgetFrames = 536'870'912 / 8;  // 67,108,864
  struct Case {
    const char* what;
    std::array<std::uint64_t, kLaneCount> lanes;
    std::size_t slot;
    std::uint64_t frames;
    bool fits;
  };
  // Frames already held by every lane except slot are added to the new frames and compared with
  // the budget. Half in lane 0, 1 frame in lane 2 and half more for lane 1 is one over, so it
  // fails. A full lane 0 does not count against a reload of lane 0 itself.
  const Case cases[] = {
      {"exactly the budget", {}, 0, kBudgetFrames, true},
      {"one frame more", {}, 0, kBudgetFrames + 1, false},
      {"spread over lanes, exactly", {kBudgetFrames / 2, 0, 0, 0, 0, 0}, 1, kBudgetFrames / 2, true},
      {"spread over lanes, one more", {kBudgetFrames / 2, 0, 1, 0, 0, 0}, 1, kBudgetFrames / 2, false},
      {"the replaced lane is not counted", {kBudgetFrames, 0, 0, 0, 0, 0}, 0, kBudgetFrames, true},
      {"a full other lane", {kBudgetFrames, 0, 0, 0, 0, 0}, 1, 1, false},
  };
  for (const auto& c : cases) EXPECT_EQ(fits_audio_budget(c.lanes, c.slot, c.frames), c.fits) << c.what;
}

TEST(Mixer, RampCounts) {
  // Frames until a paused lane stops contributing, from a settled gain.
  auto fade_frames = [](float gain) {
    Mixer mixer = playing_mixer(2, constant_track(10'000, 0.1f), gain);
    // Pausing from a settled ramp starts the fade. The lane keeps advancing until mix_frame skips
    // it, so the count of advancing frames is the fade length.
    mixer.lanes[2].playing = false;
    int frames = 0;
    double before = mixer.lanes[2].position;
    while (true) {
      mix_frame(mixer);
      if (mixer.lanes[2].position == before) break;  // frozen: skipped before advancing
      before = mixer.lanes[2].position;
      ++frames;
    }
    return frames;
  };
  // Doubling the starting gain should lengthen the fade by about ln 2 / -ln 0.996 ≈ 173 frames,
  // which the 180-frame gap between these two expectations matches within tolerance.
  EXPECT_NEAR(fade_frames(1.0f), 2870, 10);
  EXPECT_NEAR(fade_frames(2.0f), 3050, 10);

  // From silence to 99 % of the target.
  Mixer mixer;
  ASSERT_TRUE(load_lane(mixer.lanes, 2, track_id('a'), constant_track(10'000, 0.1f)));
  mixer.lanes[2].playing = true;
  int frames = 0;
  // Closing 0.004 of the remaining distance each frame, 1 - 0.996^n reaches 0.99 at n = ln 0.01 /
  // ln 0.996 ≈ 1149.
  while (mixer.lanes[2].ramp_gain < 0.99f) {
    mix_frame(mixer);
    ++frames;
  }
  EXPECT_NEAR(frames, 1150, 5);

  // The stored ramp moves by exactly 0.004 of the distance per frame.
  Mixer one;
  ASSERT_TRUE(load_lane(one.lanes, 0, track_id('a'), constant_track(100, 0.1f)));
  one.lanes[0].playing = true;
  mix_frame(one);
  // From 0 toward a target of 1, the first step is 0.004 × 1, compared exactly.
  EXPECT_EQ(one.lanes[0].ramp_gain, 0.004f);
}

TEST(Mixer, PositionStepsAtTheTrackRate) {
  struct Case {
    std::uint32_t rate;
    double step;
  };
  // Each frame advances by the track rate over 48,000: 44,100 / 48,000 = 0.91875 and 8,000 /
  // 48,000 = 1/6. The second step checks that the steps accumulate.
  for (const auto& c : {Case{44100, 0.91875}, Case{48000, 1.0}, Case{96000, 2.0}, Case{8000, 1.0 / 6}}) {
    Mixer mixer = playing_mixer(4, constant_track(1000, 0.1f, c.rate));
    mix_frame(mixer);
    EXPECT_DOUBLE_EQ(mixer.lanes[4].position, c.step) << c.rate;
    mix_frame(mixer);
    EXPECT_DOUBLE_EQ(mixer.lanes[4].position, 2 * c.step) << c.rate;
  }
}

TEST(Mixer, LoopWrapsIntoItsStart) {
  Mixer mixer = playing_mixer(2, make_track(144'000, 48000, [](std::size_t i) { return float(i % 1000) / 1000; }));
  Lane& lane = mixer.lanes[2];
  // Loop bounds are in frames. A position at or past the end is wrapped back by the loop length,
  // so 96,000.5 - 48,000 = 48,000.5.
  lane.loop_frames = std::pair{48'000.0, 96'000.0};
  lane.position = 96'000.5;
  mix_frame(mixer);
  // Wrapped to 48,000.5 before reading, then advanced by one frame.
  EXPECT_DOUBLE_EQ(lane.position, 48'001.5);
  // Frame 48,000 holds 0.0 and 48,001 holds 0.001: the interpolated sample is 0.0005.
  EXPECT_NEAR(lane.peak, 0.0005f, 1e-6);
}

TEST(Mixer, LastFramePartnerIsItself) {
  Mixer mixer = playing_mixer(2, make_track(4, 48000, [](std::size_t i) { return 0.1f * float(i + 1); }));
  // At 3.5 the last frame (0.4) is interpolated with itself, so the result stays 0.4 instead of
  // blending with a frame that does not exist.
  mixer.lanes[2].position = 3.5;
  // Prime the filters with the same sample so the flat EQ returns it unchanged.
  mixer.lanes[2].filter_state = {0.4f, 0.4f, 0.4f, 0.4f};
  OutputFrame frame = mix_frame(mixer);
  EXPECT_NEAR(frame[0], 0.4f, 1e-6);
  EXPECT_NEAR(frame[1], 0.4f, 1e-6);
}

TEST(Mixer, TrackEndStopsTheLaneWherePositionStays) {
  Mixer mixer = playing_mixer(2, constant_track(4, 0.3f));
  Lane& lane = mixer.lanes[2];
  lane.position = 3.5;
  // At 3.5 the frame still reads and the lane advances to 4.5.
  mix_frame(mixer);
  EXPECT_TRUE(lane.playing);
  // This call finds 4.5 past the 4-frame end. It stops the lane, zeroes the ramp and outputs
  // silence without moving the position.
  OutputFrame frame = mix_frame(mixer);
  EXPECT_FALSE(lane.playing);
  EXPECT_EQ(lane.ramp_gain, 0.0f);
  EXPECT_DOUBLE_EQ(lane.position, 4.5);
  EXPECT_EQ(frame, (OutputFrame{0, 0, 0, 0}));
}

TEST(Mixer, CrossfaderRoutingAndPeaks) {
  // One lane at a time, constant 0.5 (filters settled), through both master and cue.
  struct Case {
    std::size_t slot;
    float crossfader;
    float master_gain;
  };
  // Slots 0 and 1 sit on the crossfader: at the centre each gets 0.70710677 (√½), at 0 only slot 0
  // sounds and at 1 only slot 1. Slots 2 and 5 stay at 1 at the centre.
  const Case cases[] = {
      {0, 0.5f, 0.70710677f}, {1, 0.5f, 0.70710677f}, {2, 0.5f, 1.0f}, {5, 0.5f, 1.0f},
      {0, 0.0f, 1.0f},        {1, 0.0f, 0.0f},        {0, 1.0f, 0.0f}, {1, 1.0f, 1.0f},
  };
  for (const auto& c : cases) {
    Mixer mixer = playing_mixer(c.slot, constant_track(100, 0.5f));
    mixer.crossfader = c.crossfader;
    Lane& lane = mixer.lanes[c.slot];
    lane.cue = true;
    lane.filter_state = {0.5f, 0.5f, 0.5f, 0.5f};
    OutputFrame frame = mix_frame(mixer);
    EXPECT_NEAR(frame[0], 0.5f * c.master_gain, 1e-6) << c.slot << " at " << c.crossfader;
    EXPECT_NEAR(frame[1], 0.5f * c.master_gain, 1e-6);
    EXPECT_NEAR(frame[2], 0.5f, 1e-6) << "cue never takes the crossfader gain";
    EXPECT_NEAR(frame[3], 0.5f, 1e-6);
    EXPECT_NEAR(lane.peak, 0.5f, 1e-6) << "the lane peak is taken before the crossfader";
  }
}

TEST(Mixer, MasterAndCueRoutingMatrix) {
  struct Case {
    bool master, cue;
    bool hears_master, hears_cue;
  };
  // frame[0..1] carry master and frame[2..3] carry cue, and each flag controls its own pair
  // independently of the other.
  for (const auto& c : {Case{true, false, true, false}, Case{false, true, false, true}, Case{true, true, true, true},
                        Case{false, false, false, false}}) {
    Mixer mixer = playing_mixer(3, constant_track(100, 0.25f));
    Lane& lane = mixer.lanes[3];
    lane.master = c.master;
    lane.cue = c.cue;
    OutputFrame frame = mix_frame(mixer);
    EXPECT_EQ(frame[0] != 0, c.hears_master);
    EXPECT_EQ(frame[1] != 0, c.hears_master);
    EXPECT_EQ(frame[2] != 0, c.hears_cue);
    EXPECT_EQ(frame[3] != 0, c.hears_cue);
    // Unrouted lanes still advance and still meter.
    EXPECT_DOUBLE_EQ(lane.position, 1.0);
    EXPECT_GT(lane.peak, 0.0f);
  }
}

TEST(Mixer, ClippingIsCountedPerFrameAndClamped) {
  Mixer mixer = playing_mixer(2, constant_track(100, 0.8f));
  ASSERT_TRUE(load_lane(mixer.lanes, 3, track_id('b'), constant_track(100, 0.8f)));
  mixer.lanes[3].ramp_gain = 1;
  mixer.lanes[3].playing = true;
  mixer.lanes[2].filter_state = mixer.lanes[3].filter_state = {0.8f, 0.8f, 0.8f, 0.8f};
  mixer.lanes[2].cue = mixer.lanes[3].cue = true;
  // Two lanes of 0.8 sum to 1.6 on both master and cue, and every output sample is clamped to 1.
  for (int i = 0; i < 3; ++i) {
    OutputFrame frame = mix_frame(mixer);
    EXPECT_EQ(frame, (OutputFrame{1, 1, 1, 1}));
  }
  EXPECT_EQ(mixer.clipped_frames, 3u);  // cue overs are clamped but never counted
  // master_peak records the clamped level, while each lane peak stays at its own 0.8.
  EXPECT_EQ(mixer.master_peak, 1.0f);
  EXPECT_NEAR(mixer.lanes[2].peak, 0.8f, 1e-6);
}

TEST(Mixer, PausedLaneFadesAndFreezes) {
  Mixer mixer = playing_mixer(2, constant_track(10'000, 0.5f));
  mixer.lanes[2].playing = false;
  mix_frame(mixer);
  EXPECT_DOUBLE_EQ(mixer.lanes[2].position, 1.0) << "still advancing while it fades";
  // One frame of fade from a ramp of 1 gives 1 × 0.996, compared exactly.
  EXPECT_EQ(mixer.lanes[2].ramp_gain, 0.996f);
}

namespace {
// RMS of the master left over the second half of `seconds` of a sine through one EQ setting.
double eq_rms(double hz, float low, float mid, float high) {
  Mixer mixer = playing_mixer(2, sine_track(hz, 0.4));
  Lane& lane = mixer.lanes[2];
  lane.eq_low = low;
  lane.eq_mid = mid;
  lane.eq_high = high;
  // The first half is left out of the sum so the filters' start-up transient does not enter the
  // RMS.
  const int frames = static_cast<int>(0.4 * 48000) - 1;
  double sum = 0;
  int counted = 0;
  for (int i = 0; i < frames; ++i) {
    OutputFrame frame = mix_frame(mixer);
    if (i >= frames / 2) {
      sum += double(frame[0]) * frame[0];
      ++counted;
    }
  }
  return std::sqrt(sum / counted);
}
}  // namespace

TEST(Mixer, EqualiserBands) {
  // full is the RMS of a sine of peak 0.5, so a ratio near 1 means the band passes the sine at
  // input level and 2 means doubled.
  const double full = 0.5 / std::sqrt(2.0);
  struct Case {
    double hz;
    float low, mid, high;
    double min_ratio, max_ratio;
  };
  const Case cases[] = {
      {50, 1, 0, 0, 0.95, 1.01},     // low band passes the bass
      {10'000, 1, 0, 0, 0.0, 0.05},  // and stops the treble
      {50, 0, 0, 1, 0.0, 0.05},      // high band stops the bass
      {10'000, 0, 0, 1, 0.6, 1.01},  // and passes the treble
      {50, 0, 1, 0, 0.0, 0.2},       // mid band holds little of either
      {50, 2, 2, 2, 1.99, 2.01},     // all bands doubled
  };
  for (const auto& c : cases) {
    const double ratio = eq_rms(c.hz, c.low, c.mid, c.high) / full;
    EXPECT_GE(ratio, c.min_ratio) << c.hz << " Hz " << c.low << "/" << c.mid << "/" << c.high;
    EXPECT_LE(ratio, c.max_ratio) << c.hz << " Hz " << c.low << "/" << c.mid << "/" << c.high;
  }
}

TEST(Mixer, FlatEqualiserPassesTheInput) {
  for (double hz : {50.0, 1000.0, 10'000.0}) {
    media::DecodedTrack track = sine_track(hz, 0.05, 0.9f);
    const std::vector<float> input = track.frames;
    Mixer mixer = playing_mixer(2, std::move(track));
    // Frames are interleaved left and right, so input.size() / 2 is the frame count. The loop
    // stops one frame short and compares each output with the input samples of the same frame.
    for (std::size_t i = 0; i + 1 < input.size() / 2; ++i) {
      OutputFrame frame = mix_frame(mixer);
      ASSERT_NEAR(frame[0], input[2 * i], 1e-6) << hz << " Hz frame " << i;
      ASSERT_NEAR(frame[1], input[2 * i + 1], 1e-6);
    }
  }
}
