/*
 * Tests EngineLoop by running its passes one at a time from a Harness. The Harness owns a fake
 * four-channel backend, the shared AudioStatus, a hand-moved clock and the sending end of the
 * command queue. Each test posts commands, calls pass() and then reads replies, the published
 * snapshot or the loop's internal parts. Together they show that a pass handles at most one queued
 * command and publishes its effect before replying. They also show that timed publications follow
 * a 50 ms clock, that device errors tear down output, recording and lanes, and that the loop ends
 * once no sender is left.
 */
#include "engine/engine_thread.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "engine/fake_output_backend.hpp"
#include "engine/recorder_fixture.hpp"
#include "engine/track_fixtures.hpp"

using namespace halvane_lib;
using namespace halvane_lib::engine;
using namespace halvane_lib::engine::testing;
using namespace std::chrono_literals;
namespace r = halvane_lib::engine::request;

namespace {

// One engine loop driven pass by pass, on a clock the test moves by hand.
struct Harness {
  std::shared_ptr<FakeOutputBackend> fake = four_channel_backend();
  std::shared_ptr<Poisonable<AudioStatus>> status = std::make_shared<Poisonable<AudioStatus>>();
  // The clock starts at 1000 s of steady_clock time and only moves when a test changes now.
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
  std::function<void()> on_clock;  // runs inside each clock read
  std::vector<std::size_t> freed;  // sizes of the batches handed to the freeing seam
  // Optional so a test can drop the harness's sender and leave only clones.
  std::optional<CommandSender> sender;
  std::unique_ptr<EngineLoop> loop;

  Harness() {
    auto [tx, rx] = make_command_queue();
    sender.emplace(std::move(tx));
    EngineSeams seams;
    seams.backend = fake;
    // Every clock read the loop makes first runs on_clock, which lets a test act in the middle of
    // a pass.
    seams.clock = [this] {
      if (on_clock) on_clock();
      return now;
    };
    // Freeing only records batch sizes; the tracks are destroyed as the vector argument goes out
    // of scope.
    seams.free_tracks = [this](std::vector<media::DecodedTrack> tracks) { freed.push_back(tracks.size()); };
    loop = std::make_unique<EngineLoop>(std::move(rx), status, std::move(seams));
  }

  // Queues without running a pass; a full or closed queue fails the expectation but still returns
  // the receiver.
  ReplyReceiver post(decltype(EngineCommand::payload) payload) {
    auto [tx, rx] = make_reply_channel();
    EXPECT_TRUE(sender->try_send(EngineCommand{std::move(payload), std::move(tx)}));
    return std::move(rx);
  }
  // Sends, runs one pass, and answers the reply.
  EngineReply command(decltype(EngineCommand::payload) payload) {
    ReplyReceiver rx = post(std::move(payload));
    EXPECT_TRUE(loop->pass());
    auto reply = rx.wait_for(0s);
    EXPECT_TRUE(reply) << "no reply after the pass";
    // Without a reply the result is an error, so the caller's ASSERT_TRUE on it fails too.
    return reply ? std::move(*reply) : fail("no reply");
  }
  EngineReply audio(Request request) { return command(EngineCommand::Audio{std::move(request)}); }
  EngineReply load(std::uint64_t slot, media::DecodedTrack track) {
    // The track id letter follows the slot: slot 0 gets 'a', slot 3 gets 'd'.
    return command(EngineCommand::Load{slot, track_id(char('a' + slot)), std::move(track)});
  }
  // Locks the shared status and copies the snapshot out.
  AudioStatus snapshot() { return **status->lock(); }
  void start_playing(std::size_t slot) {
    // A 480,000-frame constant track is loaded and then set playing through a Transport request.
    ASSERT_TRUE(load(slot, constant_track(480'000, 0.25f)));
    ASSERT_TRUE(audio(r::Transport{slot, true}));
  }
};

}  // namespace

TEST(EngineLoop, TimedPublicationAtFiftyMilliseconds) {
  Harness h;
  h.loop->parts().mixer.lanes[0].gain = 1.0f;
  // Before any publication the snapshot holds a default lane entry, with gain 0.0 and master
  // false, whatever the lanes hold.
  EXPECT_EQ(h.snapshot().voices[0].gain, 0.0f) << "defaults until the first publication";
  h.now += 49ms;
  // At 49 ms nothing is published yet, so master still shows the default false.
  ASSERT_TRUE(h.loop->pass());
  EXPECT_FALSE(h.snapshot().voices[0].master);
  h.now += 1ms;
  ASSERT_TRUE(h.loop->pass());
  EXPECT_TRUE(h.snapshot().voices[0].master);
  EXPECT_EQ(h.snapshot().voices[0].gain, 1.0f);

  // The next one comes 50 ms after the clock read that ended the previous publication.
  h.loop->parts().mixer.clipped_frames = 9;
  h.now += 49ms;
  ASSERT_TRUE(h.loop->pass());
  EXPECT_EQ(h.snapshot().clippedFrames, 0u);
  h.now += 1ms;
  ASSERT_TRUE(h.loop->pass());
  EXPECT_EQ(h.snapshot().clippedFrames, 9u);

  // A clock that goes back publishes nothing.
  h.loop->parts().mixer.clipped_frames = 10;
  // Stepping the clock back a second leaves the last published counters in place.
  h.now -= 1s;
  ASSERT_TRUE(h.loop->pass());
  EXPECT_EQ(h.snapshot().clippedFrames, 9u);
}

TEST(EngineLoop, ReplyFollowsThePublicationThatShowsIt) {
  Harness h;
  ASSERT_TRUE(h.load(3, constant_track(48'000, 0.1f)));
  ReplyReceiver rx = h.post(EngineCommand::Audio{r::Gain{3, 0.8f}});
  EXPECT_FALSE(rx.wait_for(0s)) << "nothing before the engine's pass";
  // Whoever holds the reply sees the effect in the snapshot, with no timed publication in between.
  ASSERT_TRUE(h.loop->pass());
  auto reply = rx.wait_for(0s);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->has_value());
  EXPECT_EQ(h.snapshot().voices[3].gain, 0.8f);
  EXPECT_EQ(h.snapshot().voices[3].trackId, track_id('d'));
  // A command's publication does not move the timer or touch the counters.
  h.loop->parts().mixer.clipped_frames = 4;
  // The crossfader change is published with the reply, but clippedFrames still shows 0, the value
  // from before 4 was set.
  ASSERT_TRUE(h.audio(r::Crossfader{0.75f}));
  EXPECT_EQ(h.snapshot().crossfader, 0.75f);
  EXPECT_EQ(h.snapshot().clippedFrames, 0u);
}

TEST(EngineLoop, OneCommandPerPassInArrivalOrder) {
  Harness h;
  ReplyReceiver first = h.post(EngineCommand::Audio{r::Crossfader{0.1f}});
  // 2.0 is out of range, and it is only refused and answered on the second pass.
  ReplyReceiver second = h.post(EngineCommand::Audio{r::Crossfader{2.0f}});
  ASSERT_TRUE(h.loop->pass());
  EXPECT_TRUE(first.wait_for(0s));
  EXPECT_FALSE(second.wait_for(0s));
  ASSERT_TRUE(h.loop->pass());
  auto refused = second.wait_for(0s);
  ASSERT_TRUE(refused);
  ASSERT_FALSE(*refused);
  EXPECT_EQ(refused->error(), "Invalid crossfader value.");
}

TEST(EngineLoop, DeviceErrorStopsOutputRecordingAndLanes) {
  Harness h;
  TempFolder folder;
  ASSERT_TRUE(h.audio(r::Start{0}));
  h.start_playing(0);
  h.start_playing(1);
  ASSERT_TRUE(h.audio(r::Cue{1, true}));
  HeldRecorder held = held_recorder(folder.path());
  ASSERT_TRUE(h.command(EngineCommand::StartRecording{std::move(held.recorder)}));
  ASSERT_TRUE(h.loop->recorder());

  // Two errors raised before one pass are both counted, and the pass stops the device once.
  h.fake->raise_error();
  h.fake->raise_error();
  ASSERT_TRUE(h.loop->pass());
  EXPECT_FALSE(h.fake->running());
  EXPECT_FALSE(h.loop->parts().output);
  EXPECT_FALSE(h.loop->recorder());
  EXPECT_TRUE(held.stop->load());
  const auto& working = h.loop->parts().working;
  EXPECT_FALSE(working.running);
  EXPECT_EQ(working.deviceErrors, 2u);
  EXPECT_FALSE(h.loop->parts().signals->lanes_playing.load());
  // Lanes stop at once, with cue off and ramp gain 0, and no fade out.
  for (const Lane& lane : h.loop->parts().mixer.lanes) {
    EXPECT_FALSE(lane.playing);
    EXPECT_FALSE(lane.cue);
    EXPECT_EQ(lane.ramp_gain, 0.0f) << "no fade";
  }
  // The device name stays in the working status after the stream is gone.
  EXPECT_EQ(working.device, "Fake 4");
}

TEST(EngineLoop, DeviceErrorCountedLateInAPassIsActedOnNext) {
  Harness h;
  ASSERT_TRUE(h.audio(r::Start{0}));
  h.now += 50ms;
  // The error arrives after the pass checked for errors, before its timed publication copies the count.
  h.on_clock = [&] {
    h.fake->raise_error();
    // Clearing on_clock makes the error fire only on the first clock read.
    h.on_clock = nullptr;
  };
  ASSERT_TRUE(h.loop->pass());
  // The count was copied into the snapshot, but the pass checked for errors before this one
  // arrived.
  EXPECT_EQ(h.snapshot().deviceErrors, 1u);
  EXPECT_TRUE(h.loop->parts().output) << "not yet acted on";
  ASSERT_TRUE(h.loop->pass());
  EXPECT_FALSE(h.loop->parts().output);
  EXPECT_FALSE(h.loop->parts().working.running);
}

TEST(EngineLoop, RecordingStartRefusalsSetStop) {
  Harness h;
  TempFolder folder;
  HeldRecorder without_output = held_recorder(folder.path());
  auto refused = h.command(EngineCommand::StartRecording{std::move(without_output.recorder)});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Start output and stop any existing recording first.");
  // A refused recorder has its stop flag set, so its writer is told to end.
  EXPECT_TRUE(without_output.stop->load());

  ASSERT_TRUE(h.audio(r::Start{0}));
  HeldRecorder first = held_recorder(folder.path());
  ASSERT_TRUE(h.command(EngineCommand::StartRecording{std::move(first.recorder)}));
  HeldRecorder second = held_recorder(folder.path());
  refused = h.command(EngineCommand::StartRecording{std::move(second.recorder)});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Start output and stop any existing recording first.");
  EXPECT_TRUE(second.stop->load());
  EXPECT_FALSE(first.stop->load()) << "the attached recording goes on";

  // stop ends the recording before the output.
  ASSERT_TRUE(h.audio(r::Stop{}));
  EXPECT_TRUE(first.stop->load());
  EXPECT_FALSE(h.loop->recorder());

  // StopRecording without a recording answers null.
  auto stopped = h.command(EngineCommand::StopRecording{});
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->is_null());
}

TEST(EngineLoop, RecorderRingFillsWithMasterPairsThenOverflows) {
  Harness h;
  TempFolder folder;
  ASSERT_TRUE(h.audio(r::Start{0}));
  h.start_playing(2);
  HeldRecorder held = held_recorder(folder.path());
  auto ring = held.recorder.ring;
  ASSERT_TRUE(h.command(EngineCommand::StartRecording{std::move(held.recorder)}));
  // The device takes 256 frames per callback; the engine refills and feeds the recorder as much.
  std::size_t fed = 0;
  // Each round drains 256 frames of 4 channels and lets one pass refill the output ring and feed
  // the recorder the same 256 frames. Overflow must stay clear until the recorder ring's full
  // capacity has been fed.
  while (fed < export_::kRecorderRingFrames) {
    ASSERT_EQ(h.fake->pull(256).size(), 256u * 4);
    ASSERT_TRUE(h.loop->pass());
    fed += 256;
    if (fed < export_::kRecorderRingFrames) {
      ASSERT_FALSE(held.overflow->load()) << fed;
    }
  }
  EXPECT_TRUE(held.overflow->load());
  EXPECT_EQ(ring->read_available(), export_::kRecorderRingFrames);
  EXPECT_EQ(h.loop->parts().output->ring().read_available(), kOutputRingFrames) << "the output ring stays full";

  // The writer reports that it ended: the engine lets the recorder go.
  held.finished->store(true);
  ASSERT_TRUE(h.loop->pass());
  EXPECT_FALSE(h.loop->recorder());
  EXPECT_TRUE(held.stop->load());
}

TEST(EngineLoop, WithoutOutputPlayingLanesDoNotAdvance) {
  Harness h;
  ASSERT_TRUE(h.load(0, constant_track(48'000, 0.1f)));
  h.loop->parts().mixer.lanes[0].playing = true;
  // Ten passes without a started output leave the position at 0.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(h.loop->pass());
  EXPECT_EQ(h.loop->parts().mixer.lanes[0].position, 0.0);
}

TEST(EngineLoop, UnderrunsAndPeaksReachTheTimedPublication) {
  Harness h;
  ASSERT_TRUE(h.audio(r::Start{0}));
  h.start_playing(2);
  // Stall the engine: the device drains the ring and then plays silence.
  ASSERT_EQ(h.fake->pull(512 + 100).size(), (512u + 100) * 4);
  h.now += 50ms;
  ASSERT_TRUE(h.loop->pass());
  AudioStatus status = h.snapshot();
  EXPECT_EQ(status.underrunFrames, 100u);
  EXPECT_GT(status.masterPeak, 0.0f);
  EXPECT_GT(status.voices[2].peak, 0.0f);
  EXPECT_GT(status.voices[2].positionSec, 0.0);
  EXPECT_EQ(h.loop->parts().mixer.master_peak, 0.0f) << "reset after the publication";
}

TEST(EngineLoop, ReleasedTracksAreFreedThroughTheSeam) {
  Harness h;
  ASSERT_TRUE(h.load(1, constant_track(100, 0.1f)));
  EXPECT_TRUE(h.freed.empty());
  ASSERT_TRUE(h.load(1, constant_track(200, 0.1f)));  // replaces
  ASSERT_TRUE(h.audio(r::Unload{1}));
  ASSERT_FALSE(h.load(7, constant_track(300, 0.1f)));  // refused
  // Three single-track batches: the replaced track, the unloaded one, and the track of the refused
  // load into slot 7. The first load into an empty slot frees nothing.
  EXPECT_EQ(h.freed, (std::vector<std::size_t>{1, 1, 1}));
}

TEST(EngineLoop, AbandonedReplyStillTakesEffect) {
  Harness h;
  { h.post(EngineCommand::Audio{r::Crossfader{0.3f}}); }
  ASSERT_TRUE(h.loop->pass());
  EXPECT_EQ(h.loop->parts().mixer.crossfader, 0.3f);
}

TEST(EngineLoop, EndsWhenEverySenderIsGone) {
  Harness h;
  ASSERT_TRUE(h.audio(r::Start{0}));
  h.start_playing(0);
  CommandSender clone = *h.sender;
  h.sender.reset();
  ASSERT_TRUE(h.loop->pass()) << "a clone still sends";
  { CommandSender gone = std::move(clone); }
  // Once the last sender is gone, the pass returns false after stopping the device and unloading
  // the lanes.
  EXPECT_FALSE(h.loop->pass());
  EXPECT_FALSE(h.fake->running());
  EXPECT_FALSE(h.loop->parts().mixer.lanes[0].has_track());
}

TEST(EngineCommands, SendingWhenNobodyReceives) {
  auto [sender, receiver] = make_command_queue();
  // Queued, then dropped with the receiver: the waiting side learns at once.
  std::thread drop([receiver = std::move(receiver)]() mutable {
    std::this_thread::sleep_for(20ms);
    CommandReceiver gone = std::move(receiver);
  });
  const auto started = std::chrono::steady_clock::now();
  auto reply = send_engine_command(sender, EngineCommand::StopRecording{}, 10s);
  drop.join();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Audio engine did not acknowledge the command.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // With no receiver left, the next send is refused at once with the busy message.
  reply = send_engine_command(sender, EngineCommand::StopRecording{}, 10s);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Audio command queue is busy. Try again.");
}

TEST(EngineLoop, PoisonedStatusIsSkipped) {
  Harness h;
  // Nothing can be published to a poisoned status, but the command still changes the working
  // status and gets a successful reply.
  h.status->poison();
  ASSERT_TRUE(h.audio(r::Crossfader{0.2f}));
  EXPECT_EQ(h.loop->parts().working.crossfader, 0.2f);
}
