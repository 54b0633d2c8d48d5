/*
 * Checks how engine status is turned into JSON and how lane_status reads the mixer lanes. The
 * expected texts show keys in sorted order and float fields written at double precision.
 * Non-finite floats and an absent track id are written as null, and a 64-bit counter is kept
 * exact. lane_status is shown to return target gains and to clear each lane's peak as it reads it.
 */
#include "engine/engine_status.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "engine/track_fixtures.hpp"

using namespace halvane_lib;
using namespace halvane_lib::engine;
using namespace halvane_lib::engine::testing;

TEST(EngineStatus, DefaultSnapshotJson) {
  AudioStatus status;
  const std::string lane =
      R"({"cue":false,"durationSec":0.0,"gain":0.0,"master":false,"peak":0.0,"playing":false,"positionSec":0.0,"trackId":null})";
  std::string voices;
  // Six lane entries, joined by commas with none before the first.
  for (int i = 0; i < 6; ++i) voices += (i ? "," : "") + lane;
  EXPECT_EQ(write_json(engine_status_json(status)),
            R"({"bufferFrames":256,"channels":0,"clippedFrames":0,"crossfader":0.5,"device":null,"deviceErrors":0,)"
            R"("masterPeak":0.0,"running":false,"sampleRate":48000,"underrunFrames":0,"voices":[)" +
                voices + "]}");
}

TEST(EngineStatus, NumbersAndAbsentValues) {
  LaneStatus lane;
  lane.trackId = "abc";
  lane.gain = 0.8f;
  lane.peak = std::numeric_limits<float>::infinity();
  lane.positionSec = 2.5;
  lane.master = true;
  // 0.8f is not exact in binary, so its widened value 0.800000011920929 is written, and the
  // infinite peak becomes null.
  EXPECT_EQ(write_json(lane_status_json(lane)),
            R"({"cue":false,"durationSec":0.0,"gain":0.800000011920929,"master":true,"peak":null,"playing":false,)"
            R"("positionSec":2.5,"trackId":"abc"})");

  AudioStatus status;
  status.device = "Fake 4";
  status.running = true;
  status.channels = 4;
  status.underrunFrames = std::numeric_limits<std::uint64_t>::max();
  status.masterPeak = std::numeric_limits<float>::quiet_NaN();
  Json json = engine_status_json(status);
  EXPECT_EQ(json["device"], "Fake 4");
  EXPECT_EQ(json["underrunFrames"].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_NE(write_json(json).find(R"("masterPeak":null)"), std::string::npos);
}

TEST(EngineStatus, LaneStatusReadsAndResetsPeaks) {
  Lanes lanes{};
  ASSERT_TRUE(load_lane(lanes, 1, track_id('f'), constant_track(441'000, 0.1f, 44100)));
  lanes[1].position = 88'200;
  lanes[1].peak = 0.75f;
  lanes[1].gain = 1.25f;
  lanes[1].ramp_gain = 0.5f;
  lanes[1].playing = true;
  lanes[1].cue = true;
  auto entries = lane_status(lanes);
  EXPECT_EQ(entries[1].trackId, track_id('f'));
  EXPECT_DOUBLE_EQ(entries[1].positionSec, 2.0);
  EXPECT_DOUBLE_EQ(entries[1].durationSec, 10.0);
  EXPECT_EQ(entries[1].gain, 1.25f) << "the target gain, not the ramp";
  EXPECT_EQ(entries[1].peak, 0.75f);
  EXPECT_TRUE(entries[1].playing);
  EXPECT_TRUE(entries[1].cue);
  // Reading took the peak out of the lane, so a second read reports 0.
  EXPECT_EQ(lanes[1].peak, 0.0f);
  EXPECT_EQ(lane_status(lanes)[1].peak, 0.0f);
  // An empty lane shows its reset values, unlike a default entry.
  EXPECT_FALSE(entries[0].trackId);
  EXPECT_EQ(entries[0].gain, 1.0f);
  EXPECT_TRUE(entries[0].master);
  EXPECT_EQ(entries[0].positionSec, 0.0);
}
