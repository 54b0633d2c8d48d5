/*
 * Drives the studio_analysis command end to end through CommandCall, with a Reply whose callback
 * fulfils a promise, so each answer is read from a future. The fixture opens a workspace and
 * registers a WorkspaceState and the shared AnalysisJobs in app->states. It then imports a music
 * folder holding two five-second stereo tones and a large sparse file. The tests read
 * AnalysisJobs' running and cancel flags to see whether an operation is in flight or was
 * cancelled. Requests are JSON text covering the analyze, cancel and correct operations.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "lib/frame/command_frame.hpp"
#include "media/analysis.hpp"
#include "media/analysis_command.hpp"
#include "media/analysis_jobs.hpp"
#include "media/audio_fixtures.hpp"
#include "workspace/track_library.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_state.hpp"

using namespace halvane_lib;
using namespace media_fixtures;

namespace {

// The refusal for a correction whose tempo, key or beat offset falls outside the accepted values.
constexpr const char* kBounds = "Enter a tempo from 40 to 220 BPM, a musical key and a nonnegative beat offset.";

class AnalysisCommand : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<App> app = std::make_shared<App>();
  std::shared_ptr<workspace::Workspace> ws;
  std::shared_ptr<AnalysisJobs> jobs = std::make_shared<AnalysisJobs>();
  std::string music;  // folder
  std::string tone_id, big_id, never_id;

  void SetUp() override {
    auto opened = workspace::Workspace::open(dir.path() / "data");
    ASSERT_TRUE(opened) << opened.error();
    ws = *opened;
    auto state = std::make_shared<WorkspaceState>();
    state->workspace = ws;
    // Both shared objects go into app->states so the command can reach them.
    app->states.manage(state);
    app->states.manage(jobs);

    music = dir.file("music");
    std::filesystem::create_directories(music);
    Wav wav;
    // 44,100 × 5 frames at the default 44,100 Hz give the 5.0-second duration checked later.
    wav.samples = tone(44100 * 5, 2);
    write_bytes(music + "/tone.wav", wav.bytes());
    // never.wav has the same bytes as tone.wav but is never analyzed, so it stands for an imported
    // track without an analysis.
    write_bytes(music + "/never.wav", wav.bytes());
    // A sparse file takes seconds to hash: long enough to meet it while it runs.
    const std::string big = music + "/big.wav";
    int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // 16 << 30 bytes is 16 GiB, made of holes rather than written data.
    ASSERT_EQ(::ftruncate(fd, off_t{16} << 30), 0);
    ::close(fd);
    auto imported = workspace::import_directory(*ws, music);
    ASSERT_TRUE(imported) << imported.error();
    // Ids are computed from the canonical path of each file, not the path as written.
    const auto canonical = std::filesystem::canonical(music);
    tone_id = workspace::track_id(canonical / "tone.wav");
    big_id = workspace::track_id(canonical / "big.wav");
    never_id = workspace::track_id(canonical / "never.wav");
  }

  // Returns without waiting, so a test can issue another request while this one runs. The promise
  // sits in a shared_ptr captured by the callback, so it stays alive whichever thread answers and
  // however long after start returns.
  std::future<Answer> start(const std::string& args) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    studio_analysis(CommandCall("studio_analysis", *parse_json_strict(args), app,
                                Reply([promise](Answer a) { promise->set_value(std::move(a)); },
                                      "Analysis worker failed.")));
    return future;
  }
  Answer call(const std::string& args) {
    auto future = start(args);
    // A missing answer after 60 seconds becomes an error instead of blocking the test forever.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return fail("(no answer)");
    return future.get();
  }
  // Values get the "(value) " prefix before their JSON, so one EXPECT_EQ covers both outcomes.
  static std::string message(const Answer& a) { return a ? "(value) " + write_json(*a) : a.error(); }

  std::string analyze(const std::string& id) {
    return message(call(R"({"request":{"operation":"analyze","id":")" + id + "\"}}"));
  }
  std::string correct(const std::string& id, const std::string& fields) {
    return message(call(R"({"request":{"operation":"correct","id":")" + id + "\"," + fields + "}}"));
  }
  // Gives nullopt both when storage reports an error and when no analysis is stored.
  std::optional<std::string> stored(const std::string& id) {
    auto s = ws->stored_analysis(id);
    if (!s || !*s) return std::nullopt;
    return (*s)->analysis;
  }
};

}  // namespace

TEST_F(AnalysisCommand, AnalyzeAnswersWhatItStores) {
  EXPECT_EQ(message(call(R"({"request":{"operation":"cancel"}})")), "(value) null");
  auto answer = call(R"({"request":{"operation":"analyze","id":")" + tone_id + "\"}}");
  ASSERT_TRUE(answer) << answer.error();
  // The answer is the very JSON text that was stored.
  EXPECT_EQ(stored(tone_id), write_json(*answer));
  EXPECT_EQ((*answer)["durationSec"], 5.0);
  EXPECT_EQ((*answer)["corrected"], false);
  EXPECT_FALSE(jobs->running->load());
  // Analyze refuses an id of 64 zeros with its own message, distinct from the one correct gives.
  EXPECT_EQ(analyze(std::string(64, '0')), "Track is not in the imported library.");
}

TEST_F(AnalysisCommand, OneAtATimeAndCancelKeepsTheOldAnalysis) {
  // A previous analysis to keep.
  media::Analysis old;
  old.duration_sec = 1;
  old.sample_rate = 44100;
  old.channels = 2;
  old.source_hash = "old";
  ASSERT_TRUE(ws->analysis(big_id, media::analysis_json(old)));
  const std::string before = *stored(big_id);

  auto running = start(R"({"request":{"operation":"analyze","id":")" + big_id + "\"}}");
  // Polls for roughly 200 ms until the big file's analysis has set the running flag.
  for (int i = 0; i < 200 && !jobs->running->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(analyze(tone_id), "An analysis operation is already running.");
  EXPECT_EQ(correct(tone_id, R"("bpm":120,"beat_offset_sec":0)"), "An analysis operation is already running.");
  // cancel tolerates an unknown member, while analyze refuses one in RequestsRefusedBeforeAnyWork.
  EXPECT_EQ(message(call(R"({"request":{"operation":"cancel","extra":1}})")), "(value) null");
  ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(message(running.get()), "Analysis cancelled.");
  // The cancelled run left the earlier record untouched.
  EXPECT_EQ(stored(big_id), before);
  EXPECT_FALSE(jobs->running->load());
  // The cancel does not carry over to the next analysis.
  EXPECT_TRUE(call(R"({"request":{"operation":"analyze","id":")" + tone_id + "\"}}"));
}

TEST_F(AnalysisCommand, CorrectionBoundsAndResults) {
  ASSERT_TRUE(call(R"({"request":{"operation":"analyze","id":")" + tone_id + "\"}}"));
  struct Case {
    std::string fields;
    std::string answer;  // a message, or "" for a stored correction
  };
  // Tempo runs from 40 to 220 inclusive. The beat offset runs from zero (-0.0 counts as zero) up
  // to, but not including, the 5-second duration. "F# minor" is accepted while "Db major" and
  // lower-case "c major" are refused. The last accepted case leaves 128.5, "F# minor" and 4.999
  // stored.
  const Case cases[] = {
      {R"("bpm":40,"beat_offset_sec":0)", ""},
      {R"("bpm":220,"beat_offset_sec":-0.0)", ""},
      {R"("bpm":128.5,"key":"F# minor","beat_offset_sec":4.999)", ""},
      {R"("bpm":39.99,"beat_offset_sec":0)", kBounds},
      {R"("bpm":220.01,"beat_offset_sec":0)", kBounds},
      {R"("bpm":120,"beat_offset_sec":-0.001)", kBounds},
      {R"("bpm":120,"key":"Db major","beat_offset_sec":0)", kBounds},
      {R"("bpm":120,"key":"c major","beat_offset_sec":0)", kBounds},
      {R"("bpm":120,"beat_offset_sec":5)", "Beat offset must lie within the track."},
      {R"("bpm":120,"beat_offset_sec":5.5)", "Beat offset must lie within the track."},
  };
  for (const auto& c : cases) {
    const std::string got = correct(tone_id, c.fields);
    if (c.answer.empty()) {
      ASSERT_TRUE(got.starts_with("(value) ")) << c.fields << ": " << got;
      // Each accepted correction answers with exactly the text it stored.
      EXPECT_EQ("(value) " + *stored(tone_id), got) << c.fields;
      auto record = media::analysis_from_json(*stored(tone_id));
      ASSERT_TRUE(record);
      EXPECT_TRUE(record->corrected);
    } else {
      EXPECT_EQ(got, c.answer) << c.fields;
    }
  }
  auto record = media::analysis_from_json(*stored(tone_id));
  EXPECT_EQ(record->bpm, 128.5);
  EXPECT_EQ(record->key, "F# minor");
  EXPECT_EQ(record->beat_offset_sec, 4.999);

  // A correction without a key, or with a null key, removes the key; everything measured stays.
  const std::string before_key = *stored(tone_id);
  ASSERT_TRUE(correct(tone_id, R"("bpm":100,"key":null,"beat_offset_sec":1)").starts_with("(value) "));
  auto cleared = media::analysis_from_json(*stored(tone_id));
  EXPECT_FALSE(cleared->key);
  EXPECT_EQ(cleared->source_hash, record->source_hash);
  EXPECT_EQ(cleared->bpm_confidence, record->bpm_confidence);
  EXPECT_EQ(cleared->waveform, record->waveform);
  EXPECT_NE(before_key, *stored(tone_id));

  // An imported but unanalyzed track and an unknown id get the same answer from correct.
  EXPECT_EQ(correct(never_id, R"("bpm":120,"beat_offset_sec":0)"), "Analyze the track before correcting it.");
  EXPECT_EQ(correct(std::string(64, 'f'), R"("bpm":120,"beat_offset_sec":0)"), "Analyze the track before correcting it.");
  EXPECT_FALSE(jobs->running->load());
}

TEST_F(AnalysisCommand, UnreadableStoredAnalysisAsksForANewOne) {
  // A stored record with only durationSec cannot be read back as an analysis.
  ASSERT_TRUE(ws->analysis(tone_id, Json{{"durationSec", 3}}));
  EXPECT_EQ(correct(tone_id, R"("bpm":120,"beat_offset_sec":0)"), "Analyze this track again.");
}

TEST_F(AnalysisCommand, RequestsRefusedBeforeAnyWork) {
  struct Case {
    std::string args;
    std::string message;
  };
  // Every case is refused while the arguments are parsed, with this prefix before the detail.
  const std::string prefix = "invalid args `request` for command `studio_analysis`: ";
  const Case cases[] = {
      {R"({})", prefix + "command studio_analysis missing required key request"},
      {R"({"request":{"operation":"measure"}})",
       prefix + "unknown variant `measure`, expected one of `analyze`, `cancel`, `correct`"},
      {R"({"request":{"operation":"correct","id":"x","beat_offset_sec":0}})", prefix + "missing field `bpm`"},
      {R"({"request":{"operation":"correct","id":"x","bpm":120,"beatOffsetSec":0}})",
       prefix + "unknown field `beatOffsetSec`, expected one of `id`, `bpm`, `key`, `beat_offset_sec`"},
      {R"({"request":{"operation":"correct","id":"x","bpm":"120","beat_offset_sec":0}})",
       prefix + "invalid type: string \"120\", expected f64"},
      {R"({"request":{"operation":"analyze","id":"x","extra":true}})", prefix + "unknown field `extra`, expected `id`"},
      {R"({"request":{"operation":"analyze","id":7}})", prefix + "invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(call(c.args)), c.message) << c.args;
  // None of the refused requests ever set the running flag.
  EXPECT_FALSE(jobs->running->load());
}

TEST(AnalysisCommandWithoutWorkspace, AnswersTheOpeningFailureButStillCancels) {
  auto app = std::make_shared<App>();
  auto state = std::make_shared<WorkspaceState>();
  state->open_failure = "Project storage could not be opened.";
  auto jobs = std::make_shared<AnalysisJobs>();
  app->states.manage(state);
  app->states.manage(jobs);
  // Waits on the future with no timeout; the promise is moved into a shared_ptr so the callback
  // can own it.
  auto run = [&](const std::string& args) {
    std::promise<Answer> promise;
    auto future = promise.get_future();
    auto shared = std::make_shared<std::promise<Answer>>(std::move(promise));
    studio_analysis(CommandCall("studio_analysis", *parse_json_strict(args), app,
                                Reply([shared](Answer a) { shared->set_value(std::move(a)); }, "Analysis worker failed.")));
    return future.get();
  };
  auto analyzed = run(R"({"request":{"operation":"analyze","id":"x"}})");
  ASSERT_FALSE(analyzed);
  EXPECT_EQ(analyzed.error(), "Project storage could not be opened.");
  EXPECT_FALSE(jobs->running->load());
  auto cancelled = run(R"({"request":{"operation":"cancel"}})");
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->is_null());
  // Without a workspace, cancel still answers null and leaves the shared cancel flag set.
  EXPECT_TRUE(jobs->cancel->load());
}

TEST_F(AnalysisCommand, PoisonedStorageIsBusy) {
  ASSERT_TRUE(call(R"({"request":{"operation":"analyze","id":")" + tone_id + "\"}}"));
  // After poison, both correct and analyze give the busy message and nothing is left running.
  ws->database().poison();
  EXPECT_EQ(correct(tone_id, R"("bpm":120,"beat_offset_sec":0)"), "Project storage busy.");
  EXPECT_EQ(analyze(tone_id), "Project storage busy.");
  EXPECT_FALSE(jobs->running->load());
}
