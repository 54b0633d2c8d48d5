/*
 * Tests the offline set render. render_with_lookup turns a saved project's timed items into one
 * stereo 24-bit WAV at 48 or 44.1 kHz, checking sample exactness against a live mixer and checking
 * that every refusal, cancel and disk failure leaves the files and status described by its
 * message. Two tone files are generated once and shared through tracks(); each test builds a
 * Render fixture that owns a fresh output directory, a FailingOps set with hooks, a job status
 * record and a cancel flag. Render::run applies the fixture's Destination, which may be used once,
 * and by default looks tracks up through the shared tone files.
 */
#include "export/render.hpp"

#include <gtest/gtest.h>

#include <map>

#include "engine/mixer.hpp"
#include "export/wav_writer.hpp"
#include "export_fixture.hpp"
#include "media/decoded_track.hpp"

using namespace halvane_lib;
using namespace halvane_lib::export_;
using namespace export_test;

namespace {

// Generating the tone files once per process keeps each Render test from paying for new WAV files.
struct Tracks {
  TempDir dir;
  fs::path tone48;   // 1.0 s at 48 kHz
  fs::path tone441;  // 0.5 s at 44.1 kHz
  Tracks() {
    tone48 = make_tone(dir / "tone48.wav", 48'000, 1.0);
    tone441 = make_tone(dir / "tone441.wav", 44'100, 0.5, 330, 550);
  }
  // Only ids "a" and "b" resolve; any other id gives the library's not-imported message. The
  // optional hook runs before each lookup, which lets a test act at a chosen decoding step.
  TrackLookup lookup(std::function<void()> on_lookup = {}) const {
    std::map<std::string, std::string> paths{{"a", tone48.string()}, {"b", tone441.string()}};
    return [paths, on_lookup](std::string_view id) -> Result<std::string> {
      if (on_lookup) on_lookup();
      auto it = paths.find(std::string(id));
      if (it == paths.end()) return fail("Track is not in the imported library.");
      return it->second;
    };
  }
};

const Tracks& tracks() {
  static Tracks shared;  // generated once, removed at exit
  return shared;
}

workspace::Project set_of(std::initializer_list<workspace::SetItem> items) {
  workspace::Project project;
  project.items = items;
  return project;
}

// Times are in seconds. The render turns them into frames with frame_index at the chosen rate.
workspace::SetItem item(std::string id, double start, double duration) {
  workspace::SetItem i;
  i.track_id = std::move(id);
  i.start_sec = start;
  i.duration_sec = duration;
  return i;
}

// The master pair of a fresh mixer playing `path` on lane 0 at full weight, `count` 48 kHz frames.
std::vector<engine::OutputFrame> mixer_frames(const fs::path& path, std::size_t count) {
  // The never flag stays false, so decoding is never cancelled. Each mix_frame call advances the
  // mixer by one 48 kHz frame, which gives the reference output a render at 48 kHz must match.
  std::atomic<bool> never{false};
  auto track = media::decode(path.string(), never, true);
  EXPECT_TRUE(track) << (track ? "" : track.error());
  auto mixer = std::make_unique<engine::Mixer>();
  EXPECT_TRUE(engine::load_lane(mixer->lanes, 0, "x", std::move(*track)));
  mixer->lanes[0].playing = true;
  mixer->crossfader = 0.0f;
  std::vector<engine::OutputFrame> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(engine::mix_frame(*mixer));
  return out;
}

struct Render {
  TempDir out;
  FailingOps ops;
  Poisonable<JobStatus> job;
  std::atomic<bool> cancel{false};
  std::optional<Destination> destination;

  // If the Destination cannot be created, destination stays empty; the tests assume creation
  // succeeds.
  Render() {
    auto created = Destination::create(out / "set.wav", 0, ops);
    if (created) destination.emplace(std::move(*created));
  }
  Result<std::uint64_t> run(const workspace::Project& project, std::uint32_t rate, TrackLookup lookup = {}) {
    // An empty lookup falls back to the shared tone files, so tests pass their own lookup only
    // when they need a hook.
    return render_with_lookup(lookup ? lookup : tracks().lookup(), project, *destination, rate, job, cancel);
  }
  JobStatus status() { return **job.lock(); }
  std::string file() { return read_file(out / "set.wav"); }
};

TEST(Render, OneItemAt48kIsTheMixerMasterPair) {
  Render r;
  auto frames = r.run(set_of({item("a", 0, 1.0)}), 48'000);
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_EQ(*frames, 48'000u);
  auto s = r.status();
  EXPECT_TRUE(s.completed);
  EXPECT_EQ(s.message, "Stereo WAV exported successfully.");
  EXPECT_EQ(s.renderedFrames, 48'000u);
  EXPECT_EQ(s.totalFrames, 48'000u);

  std::string file = r.file();
  // One second at 48 kHz is 48,000 frames of 6 bytes each, after the 68-byte header.
  ASSERT_EQ(file.size(), 68u + 6 * 48'000u);
  EXPECT_EQ(u32_at(file, 24), 48'000u);
  std::vector<std::int32_t> expected;
  for (const auto& f : mixer_frames(tracks().tone48, 48'000)) {
    expected.push_back(float_to_24bit(f[0]));
    expected.push_back(float_to_24bit(f[1]));
  }
  // Every sample must equal the mixer's output converted to 24 bits, so the render adds no gain,
  // dither or resampling at 48 kHz.
  EXPECT_EQ(samples_of(file, 6 * 48'000), expected);
  EXPECT_EQ(probe(r.out / "set.wav"),
            "codec_name=pcm_s24le\nsample_rate=48000\nchannels=2\nbits_per_sample=24\nduration_ts=48000\n");
  EXPECT_EQ(r.out.names(), std::vector<std::string>{"set.wav"});
}

TEST(Render, LeadInIsSilenceAtEitherRate) {
  for (std::uint32_t rate : {48'000u, 44'100u}) {
    SCOPED_TRACE(rate);
    Render r;
    auto frames = r.run(set_of({item("b", 10.0, 0.25)}), rate);
    ASSERT_TRUE(frames) << frames.error();
    // An item that starts at 10 s is preceded by rate × 10 frames of silence: 480,000 at 48 kHz
    // and 441,000 at 44.1 kHz. The total is frame_index(10.25, rate), which is 492,000 or 452,025
    // frames.
    const std::uint64_t lead = rate * 10ull;
    EXPECT_EQ(*frames, frame_index(10.25, rate));
    std::string file = r.file();
    ASSERT_EQ(file.size(), 68 + 6 * *frames);
    auto samples = samples_of(file, 6 * *frames);
    // Each frame holds two samples, so the first nonzero sample must come at or after index 2 ×
    // lead, and within 200 samples of it.
    std::size_t first_sound = 0;
    while (first_sound < samples.size() && samples[first_sound] == 0) ++first_sound;
    EXPECT_GE(first_sound, 2 * lead);
    EXPECT_LT(first_sound, 2 * lead + 200);  // the tone fades in right after the lead-in
  }
}

TEST(Render, At44100TheMixIsInterpolated) {
  Render r;
  auto frames = r.run(set_of({item("a", 0, 0.1)}), 44'100);
  ASSERT_TRUE(frames) << frames.error();
  EXPECT_EQ(*frames, 4'410u);
  auto samples = samples_of(r.file(), 6 * 4'410);
  auto m = mixer_frames(tracks().tone48, 10);
  // Output frame n maps to source position n × 48,000 / 44,100, which is n × 1.0884353741496598.
  // Frame 1 falls 0.0884 of the way from m[1] to m[2], and frame 2 at 2.17687 falls 0.17687 of the
  // way from m[2] to m[3]. Frame 0 maps exactly onto m[0].
  const float w1 = static_cast<float>(0.0884353741496598);
  const float w2 = static_cast<float>(2 * 1.0884353741496598 - 2.0);
  for (int ch = 0; ch < 2; ++ch) {
    SCOPED_TRACE(ch);
    EXPECT_EQ(samples[0 + ch], float_to_24bit(m[0][ch]));
    EXPECT_EQ(samples[2 + ch], float_to_24bit((m[2][ch] - m[1][ch]) * w1 + m[1][ch]));
    EXPECT_EQ(samples[4 + ch], float_to_24bit((m[3][ch] - m[2][ch]) * w2 + m[2][ch]));
  }
}

TEST(Render, RefusalsBeforeTheFileIsTouched) {
  struct Case {
    std::string label;
    workspace::Project project;
    std::uint32_t rate;
    std::string message;
  };
  // An item starting one second before limit / 48,000 s and lasting one second ends exactly at the
  // limit, and that set is refused.
  const std::uint64_t limit = kWavDataLimit / kWavFrameBytes;  // 715,827,712 frames
  const Case cases[] = {
      {"96 kHz", set_of({item("a", 0, 1.0)}), 96'000, "Choose a supported sample rate and a nonempty saved set."},
      {"empty", set_of({}), 48'000, "Choose a supported sample rate and a nonempty saved set."},
      {"size limit", set_of({item("a", limit / 48'000.0 - 1.0, 1.0)}), 48'000, "Set exceeds the WAV size limit."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Render r;
    auto frames = r.run(c.project, c.rate);
    ASSERT_FALSE(frames);
    EXPECT_EQ(frames.error(), c.message);
    // A refused render leaves the Destination's file in place and never sets a total, so these
    // checks run before any audio work.
    EXPECT_TRUE(r.destination->has_file());
    EXPECT_EQ(r.status().totalFrames, 0u);
  }
  {
    Render r;
    // The detached file makes the Destination look already used, which is refused before any
    // rendering starts.
    auto taken = r.destination->take_file();
    auto frames = r.run(set_of({item("a", 0, 1.0)}), 48'000);
    ASSERT_FALSE(frames);
    EXPECT_EQ(frames.error(), "Export destination already used.");
  }
}

TEST(Render, LargestSetPassesTheSizeCheck) {
  // One frame under the limit is accepted; the unknown track then ends it without leaving a file.
  Render r;
  // Ending one frame under the limit gives a total of 715,827,711 frames. That passes the size
  // check, and the unknown id then fails the lookup before any set.wav appears.
  const double end = (kWavDataLimit / kWavFrameBytes - 1) / 48'000.0;
  auto frames = r.run(set_of({item("missing", end - 1.0, 1.0)}), 48'000);
  ASSERT_FALSE(frames);
  EXPECT_EQ(frames.error(), "Track is not in the imported library.");
  EXPECT_EQ(r.status().totalFrames, 715'827'711u);
  EXPECT_TRUE(r.out.names().empty());
}

TEST(Render, TimelineAndDurationFailuresLeaveNoFile) {
  const double track = 1.0;  // tone48's decoded duration
  struct Case {
    std::string label;
    workspace::Project project;
    std::string message;  // empty: accepted
  };
  // A second item starting at 0.5 s overlaps the first, which runs until 1.0 s. An item of one
  // microsecond rounds to an empty range. Items may run up to 0.001 s past the decoded track, but
  // not 0.0011 s.
  const Case cases[] = {
      {"overlap", set_of({item("a", 0, 1.0), item("b", 0.5, 0.25)}), "Invalid export timeline."},
      {"empty range", set_of({item("a", 0, 0.000001)}), "Invalid export timeline."},
      {"within tolerance", set_of({item("a", 0, track + 0.001)}), ""},
      {"beyond tolerance", set_of({item("a", 0, track + 0.0011)}),
       "A set entry is longer than its source track. Correct the set before export."},
      {"unknown track", set_of({item("a", 0, 0.5), item("nope", 1.0, 0.5)}), "Track is not in the imported library."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Render r;
    auto frames = r.run(c.project, 48'000);
    if (c.message.empty()) {
      ASSERT_TRUE(frames) << frames.error();
      EXPECT_EQ(r.out.names(), std::vector<std::string>{"set.wav"});
      // The last millisecond lies past the track's end, where the lane has fallen silent.
      auto samples = samples_of(r.file(), 6 * *frames);
      // The last sample of the accepted case is zero, because the extra millisecond is past the
      // end of the 1 s tone.
      EXPECT_EQ(samples.back(), 0);
    } else {
      ASSERT_FALSE(frames);
      EXPECT_EQ(frames.error(), c.message);
      EXPECT_TRUE(r.out.names().empty());
      EXPECT_FALSE(r.status().completed);
    }
  }
}

TEST(Render, CancelIsNoticedAtTheNextMultipleOf2048) {
  // The writer's buffer reaches the disk every 1,365 frames; a cancel set during that write is set "at"
  // frame 1,365 x k.
  struct Case {
    int flushes;
    std::uint64_t noticed_at;
  };
  // With one flush, the cancel is set while the first buffer of 1,365 frames is written, and it is
  // noticed at 2,048. With three flushes, it is set at 4,095 frames and noticed at 4,096. In both
  // cases the file holds the header plus every frame up to that point.
  for (const auto& c : {Case{1, 2'048}, Case{3, 4'096}}) {
    SCOPED_TRACE(c.flushes);
    Render r;
    int writes = 0;
    // The first write is the 68-byte header, so the cancel fires during write number flushes + 1.
    r.ops.on_write = [&] {
      if (++writes == c.flushes + 1) r.cancel = true;  // the first write is the header
    };
    auto frames = r.run(set_of({item("a", 0, 1.0)}), 48'000);
    ASSERT_FALSE(frames);
    EXPECT_EQ(frames.error(), kRenderCancelled);
    EXPECT_EQ(r.ops.written.load(), 68 + 6 * c.noticed_at);
    // The published progress lags the point where the cancel is noticed by one kProgressFrames
    // step.
    EXPECT_EQ(r.status().renderedFrames, c.noticed_at - kProgressFrames);
    EXPECT_TRUE(r.out.names().empty());
  }
}

TEST(Render, CancelAtAnyStageLeavesNoFile) {
  {
    Render r;
    // A cancel that is already set when the render starts ends it before a set.wav is produced.
    r.cancel = true;
    auto frames = r.run(set_of({item("a", 0, 1.0)}), 48'000);
    ASSERT_FALSE(frames);
    EXPECT_EQ(frames.error(), kRenderCancelled);
    EXPECT_TRUE(r.out.names().empty());
  }
  {
    Render r;
    // The hook sets cancel only while the status shows the second of two decodes, so the decoder's
    // own cancel message comes back instead of kRenderCancelled.
    auto frames = r.run(set_of({item("a", 0, 0.5), item("b", 0.5, 0.25)}), 48'000,
                        tracks().lookup([&] { r.cancel = r.status().message == "Decoding track 2 of 2"; }));
    ASSERT_FALSE(frames);
    EXPECT_EQ(frames.error(), "Analysis cancelled.");
    EXPECT_TRUE(r.out.names().empty());
  }
  {
    Render r;
    // pwrite is used only to fill in the header's sizes during finalization, so this cancel lands
    // after all audio is written and still leaves no set.wav.
    r.ops.on_pwrite = [&] { r.cancel = true; };  // the header's sizes are written while finalizing
    auto frames = r.run(set_of({item("a", 0, 0.5)}), 48'000);
    ASSERT_FALSE(frames);
    EXPECT_EQ(frames.error(), kRenderCancelled);
    EXPECT_TRUE(r.out.names().empty());
  }
}

TEST(Render, DiskFailuresAnswerWhereTheyHappened) {
  struct Case {
    std::string label;
    workspace::Project project;
    std::string message;
  };
  const Case cases[] = {
      {"silence", set_of({item("a", 2.0, 0.5)}), "Export disk write failed."},
      {"mixing", set_of({item("a", 0, 0.5)}), "Export disk is full or unavailable."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Render r;
    // The same write failure, armed with after = 3, lands in the silent lead-in in the first case
    // and in mixed audio in the second, and each stage reports its own message.
    r.ops.failing = "write";
    r.ops.after = 3;
    auto frames = r.run(c.project, 48'000);
    ASSERT_FALSE(frames);
    EXPECT_EQ(frames.error(), c.message);
    EXPECT_TRUE(r.out.names().empty());
  }
}

TEST(Render, FinalizeAndPublishFailures) {
  {
    Render r;
    // With the header sizes never filled in, the temporary file is kept, and the message says so.
    r.ops.failing = "pwrite";
    auto frames = r.run(set_of({item("a", 0, 0.5)}), 48'000);
    ASSERT_FALSE(frames);
    EXPECT_EQ(frames.error(), "Cannot finalize the WAV. The partial file was retained.");
    EXPECT_TRUE(fs::exists(r.destination->temporary()));
  }
  struct Case {
    std::string failing;
    std::string message;
    bool temporary_stays;
    bool target;
  };
  // A failed fsync leaves the temporary file for the export worker to remove. A failed rename
  // keeps it, as its message says. A failed directory fsync comes after the rename, so set.wav
  // exists and the temporary file is gone.
  const Case cases[] = {
      {"fsync", "Cannot flush the rendered file.", true, false},  // the export worker removes it
      {"rename", "Cannot publish the rendered file. The partial file was retained.", true, false},
      {"dir-fsync", "Cannot confirm the export directory was flushed.", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    Render r;
    r.ops.failing = c.failing;
    auto frames = r.run(set_of({item("a", 0, 0.5)}), 48'000);
    ASSERT_FALSE(frames);
    EXPECT_EQ(frames.error(), c.message);
    EXPECT_EQ(fs::exists(r.destination->temporary()), c.temporary_stays);
    EXPECT_EQ(fs::exists(r.out / "set.wav"), c.target);
    EXPECT_FALSE(r.status().completed);
  }
}

TEST(Render, PoisonedStatusKeepsTheHeaderOnlyFile) {
  Render r;
  // With the status poisoned, the render stops after writing only the 68-byte header, and the
  // temporary file is kept.
  r.job.poison();
  auto frames = r.run(set_of({item("a", 0, 0.5)}), 48'000);
  ASSERT_FALSE(frames);
  EXPECT_EQ(frames.error(), kExportStatusUnavailable);
  EXPECT_EQ(read_file(r.destination->temporary()).size(), 68u);
}

TEST(Render, FrameIndexRoundsHalfAwayAndClamps) {
  EXPECT_EQ(frame_index(10.0, 44'100), 441'000u);
  // 0.5 / 48,000 s is half a frame, which rounds up to 1. Negative and NaN times clamp to 0, and
  // times too large for 64 bits clamp to UINT64_MAX.
  EXPECT_EQ(frame_index(0.5 / 48'000, 48'000), 1u);
  EXPECT_EQ(frame_index(-3.0, 48'000), 0u);
  EXPECT_EQ(frame_index(std::nan(""), 48'000), 0u);
  EXPECT_EQ(frame_index(1e300, 48'000), UINT64_MAX);
}

}  // namespace
