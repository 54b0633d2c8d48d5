/*
 * Drives apply_audio_request with each request kind against EngineParts from make_parts. These
 * hold a fake backend offering one device, an output optionally started on it, and lane 2 loaded
 * with two seconds of audio at a non-zero position and ramp. For refusals, a fingerprint of the
 * lanes, crossfader, status JSON, output, lanes_playing and release list must match before and
 * after. Accepted requests reply with JSON null, and later tests follow their effects on lanes,
 * output and the device listing.
 */
#include "engine/request_handling.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "engine/engine_status.hpp"
#include "engine/fake_output_backend.hpp"
#include "engine/track_fixtures.hpp"

using namespace halvane_lib;
using namespace halvane_lib::engine;
using namespace halvane_lib::engine::testing;
namespace r = halvane_lib::engine::request;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kDuration = 2.0;  // lane 2 holds two seconds at 48 kHz

struct PartsSetup {
  bool output = true;
  std::uint16_t channels = 4;
};

EngineParts make_parts(PartsSetup setup = {}) {
  EngineParts parts;
  parts.backend = std::make_shared<FakeOutputBackend>(
      std::vector<FakeDevice>{{"Fake", std::vector{float_range(setup.channels)}}});
  if (setup.output) {
    EXPECT_TRUE(apply_audio_request(r::Start{0}, parts));
  }
  EXPECT_TRUE(load_lane(parts.mixer.lanes, 2, track_id('c'), constant_track(96'000, 0.1f)));
  // A non-zero position and ramp make any reset by seek, transport or stop visible.
  parts.mixer.lanes[2].position = 1000.25;
  parts.mixer.lanes[2].ramp_gain = 0.5f;
  return parts;
}

// Everything a refused request must leave as it was.
std::string fingerprint(EngineParts& parts) {
  std::ostringstream out;
  // 17 significant digits print every float and double exactly, so any change shows in the string.
  out.precision(17);
  for (const Lane& lane : parts.mixer.lanes) {
    out << lane.has_track() << lane.frame_count() << lane.track_id.value_or("-") << lane.position << "|"
        << lane.gain << "|" << lane.ramp_gain << "|" << lane.eq_low << lane.eq_mid << lane.eq_high << lane.playing
        << lane.cue << lane.master << (lane.loop_frames ? lane.loop_frames->first : -1)
        << (lane.loop_frames ? lane.loop_frames->second : -1) << ";";
  }
  out << parts.mixer.crossfader << write_json(engine_status_json(parts.working)) << bool(parts.output)
      << parts.signals->lanes_playing.load() << parts.released.size();
  return out.str();
}

}  // namespace

TEST(AudioRequestHandling, BoundsAndRefusalsChangeNothing) {
  struct Case {
    const char* what;
    Request request;
    const char* message;  // null: accepted
    PartsSetup setup = {};
  };
  const char* const kGain = "Invalid gain.";
  const char* const kEq = "Invalid EQ values.";
  const char* const kCross = "Invalid crossfader value.";
  const char* const kSeek = "Seek position is outside the track.";
  const char* const kLoop = "Invalid loop range.";
  const char* const kLane = "Invalid deck or lane.";
  const char* const kCue =
      "Independent cue requires an active output with at least four channels. Cue is never routed to master.";
  const char* const kTransport = "Start audio output and load a track first.";
  // Gain and each EQ band accept the closed range 0 to 2, and the crossfader 0 to 1; -0.0 is
  // accepted, NaN and infinities refused. Seek needs 0 ≤ t < duration, while a loop end may equal
  // the duration. Slot 6 is an invalid lane for every kind.
  const Case cases[] = {
      {"gain 0", r::Gain{2, 0.0f}, nullptr},
      {"gain 2", r::Gain{2, 2.0f}, nullptr},
      {"gain 2.0001", r::Gain{2, 2.0001f}, kGain},
      {"gain below 0", r::Gain{2, -0.0001f}, kGain},
      {"gain -0.0", r::Gain{2, -0.0f}, nullptr},
      {"gain NaN", r::Gain{2, kNaN}, kGain},
      {"gain infinity", r::Gain{2, kInf}, kGain},
      {"gain slot 6", r::Gain{6, 1.0f}, kLane},
      {"gain on an empty lane", r::Gain{0, 1.5f}, nullptr},
      {"eq all 0", r::Eq{2, 0, 0, 0}, nullptr},
      {"eq all 2", r::Eq{2, 2, 2, 2}, nullptr},
      {"eq mid 2.5", r::Eq{2, 1, 2.5f, 1}, kEq},
      {"eq high NaN", r::Eq{2, 1, 1, kNaN}, kEq},
      {"eq low -infinity", r::Eq{2, -kInf, 1, 1}, kEq},
      {"eq slot 6", r::Eq{6, 1, 1, 1}, kLane},
      {"crossfader 0", r::Crossfader{0.0f}, nullptr},
      {"crossfader 1", r::Crossfader{1.0f}, nullptr},
      {"crossfader 1.0001", r::Crossfader{1.0001f}, kCross},
      {"crossfader NaN", r::Crossfader{kNaN}, kCross},
      {"crossfader -infinity", r::Crossfader{-kInf}, kCross},
      {"seek -0.0", r::Seek{2, -0.0}, nullptr},
      {"seek just inside", r::Seek{2, std::nextafter(kDuration, 0.0)}, nullptr},
      {"seek to the duration", r::Seek{2, kDuration}, kSeek},
      {"seek past the duration", r::Seek{2, 1e300}, kSeek},
      {"seek negative", r::Seek{2, -1e-9}, kSeek},
      {"seek NaN", r::Seek{2, std::nan("")}, kSeek},
      {"seek infinity", r::Seek{2, HUGE_VAL}, kSeek},
      {"seek without a track", r::Seek{0, 0.0}, "Load a track first."},
      {"seek slot 6", r::Seek{6, 0.0}, kLane},
      {"loop to the duration", r::Loop{2, 0.0, kDuration}, nullptr},
      {"loop past the duration", r::Loop{2, 0.0, kDuration + 1e-9}, kLoop},
      {"loop start equals end", r::Loop{2, 1.0, 1.0}, kLoop},
      {"loop start after end", r::Loop{2, 1.5, 1.0}, kLoop},
      {"loop negative start", r::Loop{2, -0.5, 1.0}, kLoop},
      {"loop NaN start", r::Loop{2, std::nan(""), 1.0}, kLoop},
      {"loop infinite end", r::Loop{2, 0.0, HUGE_VAL}, kLoop},
      {"loop only end", r::Loop{2, std::nullopt, 1.0}, "Specify both loop bounds."},
      {"loop only start", r::Loop{2, 1.0, std::nullopt}, "Specify both loop bounds."},
      {"loop without a track", r::Loop{0, 0.0, 1.0}, "Load a track first."},
      {"loop cleared on an empty lane", r::Loop{0, std::nullopt, std::nullopt}, nullptr},
      {"loop slot 6", r::Loop{6, std::nullopt, std::nullopt}, kLane},
      {"transport on an empty lane", r::Transport{0, true}, kTransport},
      {"transport without output", r::Transport{2, true}, kTransport, {.output = false}},
      {"pause without output", r::Transport{2, false}, nullptr, {.output = false}},
      {"transport slot 6", r::Transport{6, false}, kLane},
      {"cue on two channels", r::Cue{2, true}, kCue, {.channels = 2}},
      {"cue off on two channels", r::Cue{2, false}, nullptr, {.channels = 2}},
      {"cue without output", r::Cue{2, true}, kCue, {.output = false}},
      {"cue on four channels", r::Cue{2, true}, nullptr},
      {"cue slot 6", r::Cue{6, false}, kLane},
      {"master off", r::Master{2, false}, nullptr},
      {"master slot 6", r::Master{6, true}, kLane},
      {"unload slot 6", r::Unload{6}, kLane},
      {"start while running", r::Start{0}, "Stop audio before changing output devices."},
      {"start on a missing device", r::Start{1}, "Selected output is unavailable.", {.output = false}},
      {"status", r::Status{}, "Invalid audio command."},
      {"load", r::Load{0, "x"}, "Invalid audio command."},
      {"recordStart", r::RecordStart{}, "Invalid audio command."},
      {"recordStop", r::RecordStop{}, "Invalid audio command."},
  };
  // Each case gets fresh parts, so an earlier accepted request cannot leak into the next
  // fingerprint.
  for (const auto& c : cases) {
    EngineParts parts = make_parts(c.setup);
    const std::string before = fingerprint(parts);
    auto reply = apply_audio_request(c.request, parts);
    if (c.message) {
      ASSERT_FALSE(reply) << c.what;
      EXPECT_EQ(reply.error(), c.message) << c.what;
      EXPECT_EQ(fingerprint(parts), before) << c.what << " changed something";
    } else {
      ASSERT_TRUE(reply) << c.what << ": " << reply.error();
      EXPECT_TRUE(reply->is_null()) << c.what;
    }
  }
}

TEST(AudioRequestHandling, Effects) {
  EngineParts parts = make_parts();
  Lane& lane = parts.mixer.lanes[2];

  ASSERT_TRUE(apply_audio_request(r::Gain{2, 1.5f}, parts));
  EXPECT_EQ(lane.gain, 1.5f);
  EXPECT_EQ(lane.ramp_gain, 0.5f) << "the gain is reached through the ramp";

  ASSERT_TRUE(apply_audio_request(r::Seek{2, -0.0}, parts));
  EXPECT_EQ(lane.position, 0.0);
  // Seek resets the ramp to 0 so the lane fades in again. In the next seek, 1.5 s × 48,000 =
  // 72,000 frames.
  EXPECT_EQ(lane.ramp_gain, 0.0f);
  ASSERT_TRUE(apply_audio_request(r::Seek{2, 1.5}, parts));
  EXPECT_EQ(lane.position, 72'000.0);

  ASSERT_TRUE(apply_audio_request(r::Loop{2, 0.5, 1.0}, parts));
  // The bounds 0.5 s and 1.0 s become frames 24,000 and 48,000.
  EXPECT_EQ(lane.loop_frames, (std::pair{24'000.0, 48'000.0}));
  EXPECT_EQ(lane.position, 72'000.0) << "a loop does not move the position";

  ASSERT_TRUE(apply_audio_request(r::Eq{2, 0.25f, 0.5f, 2.0f}, parts));
  EXPECT_EQ(lane.eq_low, 0.25f);
  EXPECT_EQ(lane.eq_mid, 0.5f);
  EXPECT_EQ(lane.eq_high, 2.0f);

  ASSERT_TRUE(apply_audio_request(r::Crossfader{0.25f}, parts));
  EXPECT_EQ(parts.mixer.crossfader, 0.25f);

  // An ended track starts over.
  lane.position = 96'000.5;
  lane.ramp_gain = 0.3f;
  // 96,000.5 is past the 96,000-frame end, so play rewinds to 0 and restarts the ramp from 0.
  ASSERT_TRUE(apply_audio_request(r::Transport{2, true}, parts));
  EXPECT_TRUE(lane.playing);
  EXPECT_EQ(lane.position, 0.0);
  EXPECT_EQ(lane.ramp_gain, 0.0f);

  ASSERT_TRUE(apply_audio_request(r::Cue{2, true}, parts));
  ASSERT_TRUE(apply_audio_request(r::Master{2, false}, parts));
  EXPECT_TRUE(lane.cue);
  EXPECT_FALSE(lane.master);

  auto refused = apply_audio_request(r::Unload{2}, parts);
  // Unloading is refused while the lane is playing.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Pause before unloading a lane.");

  // stopAll fades (ramp kept), keeps output and cue.
  lane.ramp_gain = 0.7f;
  ASSERT_TRUE(apply_audio_request(r::StopAll{}, parts));
  EXPECT_FALSE(lane.playing);
  // StopAll only clears playing, and the kept ramp lets the mixer fade the lane out instead of
  // cutting it.
  EXPECT_EQ(lane.ramp_gain, 0.7f);
  EXPECT_TRUE(lane.cue);
  EXPECT_TRUE(parts.output);

  // A paused lane still fading out unloads at once; the track goes to the release list.
  ASSERT_TRUE(apply_audio_request(r::Unload{2}, parts));
  EXPECT_FALSE(lane.has_track());
  EXPECT_EQ(lane.gain, 1.0f);
  EXPECT_TRUE(lane.master);
  EXPECT_FALSE(lane.cue);
  ASSERT_EQ(parts.released.size(), 1u);
  // The 96,000-frame track moves to parts.released instead of being freed by the handler.
  EXPECT_EQ(parts.released[0].frame_count(), 96'000u);
}

TEST(AudioRequestHandling, StopCutsSoundAndKeepsTheDeviceName) {
  EngineParts parts = make_parts();
  auto& fake = static_cast<FakeOutputBackend&>(*parts.backend);
  Lane& lane = parts.mixer.lanes[2];
  ASSERT_TRUE(apply_audio_request(r::Transport{2, true}, parts));
  ASSERT_TRUE(apply_audio_request(r::Cue{2, true}, parts));
  // lanes_playing is set by hand so that Stop can be shown to clear it.
  parts.signals->lanes_playing = true;
  ASSERT_TRUE(apply_audio_request(r::Stop{}, parts));
  EXPECT_FALSE(lane.playing);
  EXPECT_FALSE(lane.cue);
  // Unlike StopAll, Stop zeroes the ramp, so the sound cuts without a fade.
  EXPECT_EQ(lane.ramp_gain, 0.0f);
  EXPECT_FALSE(parts.output);
  EXPECT_FALSE(fake.running());
  EXPECT_FALSE(parts.working.running);
  EXPECT_FALSE(parts.signals->lanes_playing.load());
  // device and channels stay in working, while running goes false.
  EXPECT_EQ(parts.working.device, "Fake");
  EXPECT_EQ(parts.working.channels, 4);
  // A later start does not restore cue.
  ASSERT_TRUE(apply_audio_request(r::Start{0}, parts));
  EXPECT_FALSE(lane.cue);
  // stop needs nothing running.
  ASSERT_TRUE(apply_audio_request(r::Stop{}, parts));
  ASSERT_TRUE(apply_audio_request(r::Stop{}, parts));
}

TEST(AudioRequestHandling, DevicesWhileOutputRunsAnswersTheLastListing) {
  EngineParts parts = make_parts({.output = false});
  auto& fake = static_cast<FakeOutputBackend&>(*parts.backend);
  auto listed = apply_audio_request(r::Devices{}, parts);
  ASSERT_TRUE(listed);
  EXPECT_EQ(write_json(*listed), R"([{"id":0,"name":"Fake"}])");
  ASSERT_TRUE(apply_audio_request(r::Start{0}, parts));
  // While the stream runs the busy device may vanish from a fresh listing; the numbering must not move.
  fake.devices_list.insert(fake.devices_list.begin(), FakeDevice{"Newcomer", std::vector{float_range(2)}});
  fake.listing_fails = true;
  // While output runs, the handler answers from the listing taken before start. The fake's failure
  // and the newcomer go unseen, and id 0 stays "Fake".
  auto during = apply_audio_request(r::Devices{}, parts);
  ASSERT_TRUE(during);
  EXPECT_EQ(write_json(*during), R"([{"id":0,"name":"Fake"}])");
  ASSERT_TRUE(apply_audio_request(r::Stop{}, parts));
  auto refused = apply_audio_request(r::Devices{}, parts);
  ASSERT_FALSE(refused);
  // Once stopped, a fresh listing is taken, so the forced failure now surfaces.
  EXPECT_EQ(refused.error(), "Cannot enumerate audio devices.");
  fake.listing_fails = false;
  auto after = apply_audio_request(r::Devices{}, parts);
  ASSERT_TRUE(after);
  // The newcomer, inserted first, now takes id 0 and shifts "Fake" to 1.
  EXPECT_EQ(write_json(*after), R"([{"id":0,"name":"Newcomer"},{"id":1,"name":"Fake"}])");
}

TEST(AudioRequestHandling, LoopToTheDurationOfATinyTrackKeepsPlaying) {
  EngineParts parts = make_parts();
  ASSERT_TRUE(load_lane(parts.mixer.lanes, 4, track_id('7'), constant_track(7, 0.25f)));
  // 7 / 48,000 s is exactly the 7-frame duration, the largest loop end accepted.
  ASSERT_TRUE(apply_audio_request(r::Loop{4, 0.0, 7.0 / 48000.0}, parts));
  ASSERT_TRUE(apply_audio_request(r::Transport{4, true}, parts));
  // After 100 frames the 7-frame loop has wrapped many times. Still playing, a position under 7
  // and a positive ramp show the lane never hit the track end.
  for (int i = 0; i < 100; ++i) mix_frame(parts.mixer);
  EXPECT_TRUE(parts.mixer.lanes[4].playing);
  EXPECT_LT(parts.mixer.lanes[4].position, 7.0);
  EXPECT_GT(parts.mixer.lanes[4].ramp_gain, 0.0f);
}
