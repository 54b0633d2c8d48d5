/*
 * Tests the studio_audio command end to end over a paced fake output and a temporary workspace.
 * AudioApp registers the recording, engine and workspace states on an App, sends each request
 * wrapped as `{"request": ...}` through studio_audio, and waits for the Reply. ScriptedDialogs
 * answers file dialogs from a queue. The tests drive loading, transport, recording to a WAV, the
 * engine's command queue with its acknowledgement timeout, and concurrent calls while status is
 * polled.
 */
#include "engine/audio_command.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <future>
#include <latch>
#include <thread>

#include "engine/engine_state.hpp"
#include "engine/fake_output_backend.hpp"
#include "engine/recorder_fixture.hpp"
#include "export/recording_state.hpp"
#include "workspace/track_library.hpp"
#include "workspace/workspace_state.hpp"

using namespace halvane_lib;
using namespace halvane_lib::engine;
using namespace halvane_lib::engine::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Answers each dialog with the next queued choice, or with a default DialogChoice once the queue
// is empty.
class ScriptedDialogs : public Dialogs {
 public:
  // Guards choices and suggested, because dialogs can be opened from more than one call at a time.
  std::mutex mutex;
  std::deque<DialogChoice> choices;
  std::vector<std::string> suggested;
  std::function<void()> while_open;  // runs while the save dialog "is open"
  DialogChoice choose_folder() override { return next(); }
  DialogChoice open_file(const FileFilter&) override { return next(); }
  DialogChoice save_file(const FileFilter& filter, const std::string& name) override {
    {
      std::lock_guard hold(mutex);
      // Records the filter name, its first extension and the suggested file name joined by '|',
      // e.g. "Stereo WAV|wav|Halvane live.wav".
      suggested.push_back(filter.name + "|" + filter.extensions.at(0) + "|" + name);
    }
    // Runs outside the lock, so a call made from inside while_open that opens a dialog of its own
    // cannot deadlock on the mutex.
    if (while_open) while_open();
    return next();
  }

 private:
  DialogChoice next() {
    std::lock_guard hold(mutex);
    if (choices.empty()) return {};
    DialogChoice c = choices.front();
    choices.pop_front();
    return c;
  }
};

// An application with the three states the command reads, over a paced fake output.
struct AudioApp {
  // Temporary folder holding the workspace, the generated music and the recorded takes.
  TempFolder folder;
  std::shared_ptr<FakeOutputBackend> fake = four_channel_backend();
  std::shared_ptr<App> app = std::make_shared<App>();
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  std::shared_ptr<EngineState> engine;
  std::shared_ptr<export_::RecordingState> recordings = std::make_shared<export_::RecordingState>();
  std::shared_ptr<WorkspaceState> workspace = std::make_shared<WorkspaceState>();
  AudioCommandSeams seams;

  // Passing false leaves the workspace unopened with the same failure text setup stores;
  // engine_seams without a backend get the fake.
  explicit AudioApp(bool open_workspace = true, EngineSeams engine_seams = {}) {
    // Paced output consumes frames over time, so play positions and recorded frame counts advance.
    fake->paced = true;
    if (!engine_seams.backend) engine_seams.backend = fake;
    engine = EngineState::create(std::move(engine_seams));
    if (open_workspace) {
      auto opened = workspace::Workspace::open(folder.path() / "projects-v1");
      if (!opened) throw std::runtime_error(opened.error());
      workspace->workspace = *opened;
    } else {
      workspace->open_failure = "Project storage could not be opened.";
    }
    app->dialogs = dialogs;
    app->states.manage(recordings);
    app->states.manage(engine);
    app->states.manage(workspace);
  }
  // The engine is shut down in the body, before any member is destroyed, so its thread stops while
  // the fake backend and the states still exist.
  ~AudioApp() { engine->shutdown(); }

  // The promise is shared into the Reply, so the future stays valid whichever thread answers; a
  // Reply dropped unanswered gives "Audio worker failed.".
  std::future<Answer> call_async(const std::string& request_json) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    Json args = Json::object();
    args["request"] = *parse_json_strict(request_json);
    CommandCall call("studio_audio", std::move(args), app,
                     Reply([promise](Answer a) { promise->set_value(std::move(a)); }, "Audio worker failed."));
    studio_audio(std::move(call), seams);
    return future;
  }
  Answer call(const std::string& request_json) {
    auto future = call_async(request_json);
    // A call not answered within 30 s returns "no answer" instead of hanging the test.
    if (future.wait_for(30s) != std::future_status::ready) return fail("no answer");
    return future.get();
  }
  Json status() {
    auto answer = call(R"({"operation":"status"})");
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : Json();
  }
  // A WAV imported into the library; answers its track id.
  std::string import_wav(const std::string& name, double seconds, int rate = 44100) {
    fs::path music = folder.path() / "music";
    fs::create_directories(music);
    fs::path file = music / name;
    // sox writes a stereo 16-bit sine of the given length and rate; its stderr is discarded, and a
    // non-zero exit fails the test.
    std::string command = "sox -n -r " + std::to_string(rate) + " -c 2 -b 16 '" + file.string() + "' synth " +
                          std::to_string(seconds) + " sine 440 vol 0.5 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    // The whole music folder is imported each time, so earlier files are imported again next to
    // the new one.
    auto imported = workspace::import_directory(*workspace->workspace, music);
    EXPECT_TRUE(imported) << (imported ? "" : imported.error());
    // The track id is derived from the canonical path, matching the id the import stored.
    return workspace::track_id(fs::canonical(file));
  }
  // Copies the status under its lock, so the test reads one consistent snapshot.
  export_::RecordingStatus recording() { return **recordings->status->lock(); }
};

void expect_message(const Answer& answer, const std::string& message) {
  ASSERT_FALSE(answer) << write_json(*answer);
  EXPECT_EQ(answer.error(), message);
}

void expect_null(const Answer& answer) {
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null()) << write_json(*answer);
}

// Polls every 5 ms until the predicate holds or the limit passes, then checks once more so a
// success at the last moment still counts.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (predicate()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return predicate();
}

}  // namespace

TEST(AudioCommand, LoadPlayStopOnATemporaryWorkspace) {
  AudioApp a;
  const std::string id = a.import_wav("tone.wav", 2.0);

  Json before = a.status();
  // The status reports 48000 before any output starts, though the file was made at 44100.
  EXPECT_EQ(before["sampleRate"], 48000);
  expect_null(a.call(R"({"operation":"load","slot":0,"id":")" + id + "\"}"));
  Json loaded = a.status();
  EXPECT_EQ(loaded["voices"][0]["trackId"], id) << "the acknowledged load is in the snapshot";
  EXPECT_DOUBLE_EQ(loaded["voices"][0]["durationSec"].get<double>(), 2.0);
  // The loading flag is cleared once the load is acknowledged.
  EXPECT_FALSE(a.engine->loading->load());

  auto devices = a.call(R"({"operation":"devices"})");
  ASSERT_TRUE(devices) << devices.error();
  EXPECT_EQ(write_json(*devices), R"([{"id":0,"name":"Fake 4"}])");
  expect_null(a.call(R"({"operation":"start","device":0})"));
  expect_null(a.call(R"({"operation":"transport","slot":0,"playing":true})"));
  Json playing = a.status();
  EXPECT_TRUE(playing["running"].get<bool>());
  EXPECT_EQ(playing["device"], "Fake 4");
  EXPECT_EQ(playing["channels"], 4);
  EXPECT_TRUE(playing["voices"][0]["playing"].get<bool>());
  // The paced fake advances the playhead; wait until it has moved past 0.05 s.
  ASSERT_TRUE(eventually([&] { return a.status()["voices"][0]["positionSec"].get<double>() > 0.05; }));
  expect_null(a.call(R"({"operation":"seek","slot":0,"seconds":1.5})"));
  // The 0.05 s tolerance allows for frames played between the seek and the status read.
  EXPECT_NEAR(a.status()["voices"][0]["positionSec"].get<double>(), 1.5, 0.05);
  expect_null(a.call(R"({"operation":"stop"})"));
  Json stopped = a.status();
  EXPECT_FALSE(stopped["running"].get<bool>());
  // Stopping keeps the device name but clears running and the lane's playing flag.
  EXPECT_EQ(stopped["device"], "Fake 4");
  EXPECT_FALSE(stopped["voices"][0]["playing"].get<bool>());
  EXPECT_FALSE(a.fake->running());
  // The engine's refusals reach the page unchanged.
  expect_message(a.call(R"({"operation":"gain","slot":0,"value":3})"), "Invalid gain.");
  expect_message(a.call(R"({"operation":"start","device":4})"), "Selected output is unavailable.");
}

TEST(AudioCommand, LoadGuards) {
  AudioApp a;
  // Slots run from 0 to 5, so 6 is refused before any lookup.
  expect_message(a.call(R"({"operation":"load","slot":6,"id":"x"})"), "Invalid deck or lane.");
  expect_message(a.call(R"({"operation":"load","slot":0,"id":")" + std::string(64, 'e') + "\"}"),
                 "Track is not in the imported library.");
  EXPECT_FALSE(a.engine->loading->load()) << "a failed lookup clears the flag";

  // Another load is between lookup and decoding.
  a.engine->loading->store(true);
  // While another load is marked as running, a new load is refused without touching that flag.
  expect_message(a.call(R"({"operation":"load","slot":0,"id":"x"})"), "Another track is loading.");
  // Slot 9 still gets the slot error while loading is set, so the slot check comes before the
  // loading check.
  expect_message(a.call(R"({"operation":"load","slot":9,"id":"x"})"), "Invalid deck or lane.");
  EXPECT_TRUE(a.engine->loading->load()) << "refused loads leave the running load's flag alone";
  a.engine->loading->store(false);

  // A file that no longer decodes answers the decoder's message, and the next load is accepted.
  const std::string id = a.import_wav("short.wav", 0.5);
  const std::string good = a.import_wav("good.wav", 0.5);
  // Overwriting the imported file with text lets the lookup succeed but makes decoding fail.
  std::ofstream(a.folder.path() / "music" / "short.wav", std::ios::binary | std::ios::trunc) << "not audio";
  auto broken = a.call(R"({"operation":"load","slot":1,"id":")" + id + "\"}");
  EXPECT_FALSE(broken);
  // A decode failure also clears the loading flag, so the good file can load next.
  EXPECT_FALSE(a.engine->loading->load());
  expect_null(a.call(R"({"operation":"load","slot":1,"id":")" + good + "\"}"));

  // The engine's own checks come after: a playing lane refuses a new track.
  expect_null(a.call(R"({"operation":"start","device":0})"));
  expect_null(a.call(R"({"operation":"transport","slot":1,"playing":true})"));
  expect_message(a.call(R"({"operation":"load","slot":1,"id":")" + good + "\"}"),
                 "Pause the deck before replacing its track.");
}

TEST(AudioCommand, WorkspaceFailureAnswersEverythingButStatus) {
  AudioApp a(false);
  EXPECT_EQ(a.status()["running"], false);
  for (const char* request : {R"({"operation":"devices"})", R"({"operation":"stop"})",
                              R"({"operation":"start","device":0})", R"({"operation":"recordStart"})",
                              R"({"operation":"recordStop"})", R"({"operation":"load","slot":9,"id":"x"})"}) {
    // Even a load with slot 9 answers the workspace failure here, so the workspace check comes
    // before the slot check; only status answers without a workspace.
    expect_message(a.call(request), "Project storage could not be opened.");
  }
}

TEST(AudioCommand, PoisonedSnapshotAndArgumentFailures) {
  AudioApp a;
  // Recording needs running output, and this refusal leaves the recording status untouched.
  expect_message(a.call(R"({"operation":"recordStart"})"), "Start audio output before recording.");
  EXPECT_FALSE(a.recording().active);
  EXPECT_EQ(a.recording().message, "");
  // With the status lock poisoned, requests that read the snapshot answer the same fixed text,
  // recordStart included.
  a.engine->status->poison();
  expect_message(a.call(R"({"operation":"status"})"), "Audio status unavailable.");
  expect_message(a.call(R"({"operation":"recordStart"})"), "Audio status unavailable.");
  // Operation names are matched exactly, so "Status" is unknown and the error lists every accepted
  // name.
  expect_message(a.call(R"({"operation":"Status"})"),
                 "invalid args `request` for command `studio_audio`: unknown variant `Status`, expected one of "
                 "`devices`, `start`, `stop`, `status`, `load`, `unload`, `transport`, `seek`, `gain`, `eq`, "
                 "`crossfader`, `cue`, `master`, `loop`, `stopAll`, `recordStart`, `recordStop`");
}

TEST(AudioCommand, RecordStartAndStopProduceAWav) {
  AudioApp a;
  // 3 s at 48000 Hz is longer than the recording below, so the deck keeps playing throughout.
  const std::string id = a.import_wav("tone.wav", 3.0, 48000);
  expect_null(a.call(R"({"operation":"load","slot":2,"id":")" + id + "\"}"));
  expect_null(a.call(R"({"operation":"start","device":0})"));
  ASSERT_TRUE(eventually([&] { return a.status()["running"].get<bool>(); }));
  expect_null(a.call(R"({"operation":"transport","slot":2,"playing":true})"));

  // Dismissed, then not a path: the status tells why, and keeps its recovery file.
  a.recordings->status->lock().value()->recoveryFile = "/old/partial.wav";
  // A recovery file is set first; the queued choices are dismissed and then not a path, and
  // neither refusal may clear that file.
  a.dialogs->choices = {DialogChoice{DialogChoice::Kind::dismissed, {}},
                        DialogChoice{DialogChoice::Kind::not_a_path, {}}};
  expect_message(a.call(R"({"operation":"recordStart"})"), "Recording cancelled.");
  auto cancelled = a.recording();
  EXPECT_FALSE(cancelled.active);
  EXPECT_EQ(cancelled.frames, 0u);
  EXPECT_FALSE(cancelled.completed);
  EXPECT_EQ(cancelled.message, "Recording cancelled.");
  EXPECT_EQ(cancelled.recoveryFile, "/old/partial.wav");
  // The second queued choice is not a path, which gives a different message from a dismissal.
  expect_message(a.call(R"({"operation":"recordStart"})"), "Invalid recording destination.");
  EXPECT_EQ(a.recording().message, "Invalid recording destination.");
  EXPECT_EQ(a.dialogs->suggested.at(0), "Stereo WAV|wav|Halvane live.wav");

  // While the dialog of one start is open, a second start is refused.
  const fs::path take = a.folder.path() / "take.wav";
  a.dialogs->choices = {DialogChoice{DialogChoice::Kind::path, take}};
  std::promise<Answer> second;
  a.dialogs->while_open = [&] {
    // Inside the open dialog the status is already active, so the start claims the recording
    // before asking for a destination.
    EXPECT_EQ(a.recording().message, "Choose a recording destination.");
    EXPECT_TRUE(a.recording().active);
    // The second start runs from inside the first one's dialog, so it is refused while the first
    // is still waiting for a destination.
    second.set_value(a.call(R"({"operation":"recordStart"})"));
  };
  expect_null(a.call(R"({"operation":"recordStart"})"));
  expect_message(second.get_future().get(), "A recording is already active.");
  // Cleared so that later dialogs run nothing.
  a.dialogs->while_open = nullptr;

  // 9,600 frames is 0.2 s at 48000 Hz.
  ASSERT_TRUE(eventually([&] { return a.recording().frames >= 9'600; }));
  expect_null(a.call(R"({"operation":"recordStop"})"));
  // Stop answers before the file is finished, so wait until the status is no longer active.
  ASSERT_TRUE(eventually([&] { return !a.recording().active; }));
  auto done = a.recording();
  EXPECT_TRUE(done.completed) << done.message;
  EXPECT_GE(done.frames, 9'600u);
  ASSERT_TRUE(fs::exists(take));
  std::ifstream wav(take, std::ios::binary);
  std::string header(4, '\0');
  wav.read(header.data(), 4);
  EXPECT_EQ(header, "RIFF");
  // 68 header bytes plus 6 bytes per frame: 9,600 frames give 68 + 57,600 = 57,668 bytes.
  EXPECT_EQ(fs::file_size(take), 68 + done.frames * 6);
  // A second stop with nothing recording answers null.
  expect_null(a.call(R"({"operation":"recordStop"})"));
}

TEST(AudioCommand, StoppedEngineAnswersBusyAndTimesOut) {
  // The engine thread stalls inside its clock read until released.
  auto stall = std::make_shared<std::atomic<bool>>(false);
  EngineSeams seams;
  // The engine thread calls this clock; while stall is set it spins here, so queued commands are
  // not taken from the queue.
  seams.clock = [stall] {
    while (stall->load()) std::this_thread::sleep_for(1ms);
    return std::chrono::steady_clock::now();
  };
  AudioApp a(true, std::move(seams));
  // A short wait, so an unacknowledged command is answered after about 100 ms.
  a.seams.acknowledgement_wait = 100ms;
  stall->store(true);
  // Gives the engine thread time to enter the stalled clock read before anything is sent.
  std::this_thread::sleep_for(20ms);

  auto started = std::chrono::steady_clock::now();
  expect_message(a.call(R"({"operation":"crossfader","value":0.9})"), "Audio engine did not acknowledge the command.");
  // The timeout answer must not come sooner than the configured wait.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);

  // That command still sits in the queue; fill it to 64 and one more is refused at once.
  std::vector<ReplyReceiver> waiting;
  // The crossfader command above still holds one slot, so 63 more fill the queue of 64.
  for (int i = 1; i < 64; ++i) {
    auto [tx, rx] = make_reply_channel();
    // try_send fails at once on a full queue, so each of these must fit.
    ASSERT_TRUE(a.engine->commands.try_send(
        EngineCommand{EngineCommand::Audio{request::Crossfader{0.5f}}, std::move(tx)}))
        << i;
    waiting.push_back(std::move(rx));
  }
  started = std::chrono::steady_clock::now();
  // With the queue full, the command is refused without waiting for an acknowledgement.
  expect_message(a.call(R"({"operation":"stopAll"})"), "Audio command queue is busy. Try again.");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms);

  stall->store(false);
  // Once the clock returns, each queued command is acknowledged.
  for (auto& rx : waiting) EXPECT_TRUE(rx.wait_for(10s));
  // The unacknowledged crossfader went through before them.
  a.seams.acknowledgement_wait = 10s;
  // The wait is raised so this status call is not cut short. Commands run in order, 0.9 first and
  // then the 63 that set 0.5, so 0.5 is the final value.
  EXPECT_EQ(a.status()["crossfader"], 0.5);
}

TEST(AudioCommand, ConcurrentControlWhilePolling) {
  AudioApp a;
  const std::string id = a.import_wav("tone.wav", 2.0);
  std::atomic<bool> polling{true};
  // The poller sends status requests without pause for the whole test, racing every control call
  // below.
  std::thread poller([&] {
    while (polling) {
      auto answer = a.call(R"({"operation":"status"})");
      EXPECT_TRUE(answer);
    }
  });
  for (int round = 0; round < 3; ++round) {
    // Each round loads lane `round`, so rounds 0, 1 and 2 use different lanes while earlier lanes
    // stay loaded.
    expect_null(a.call(R"({"operation":"load","slot":)" + std::to_string(round) + R"(,"id":")" + id + "\"}"));
    // Output is started again each round because the previous round ended with stop.
    expect_null(a.call(R"({"operation":"start","device":0})"));
    expect_null(a.call(R"({"operation":"transport","slot":)" + std::to_string(round) + R"(,"playing":true})"));
    std::vector<std::future<Answer>> parallel;
    // Sixteen seeks and gain changes on the same lane are in flight at once, and each must be
    // acknowledged with null.
    for (int i = 0; i < 8; ++i) {
      parallel.push_back(a.call_async(R"({"operation":"seek","slot":)" + std::to_string(round) +
                                      R"(,"seconds":0.5})"));
      parallel.push_back(a.call_async(R"({"operation":"gain","slot":)" + std::to_string(round) + R"(,"value":1.5})"));
    }
    for (auto& f : parallel) expect_null(f.get());
    // Lets the output play briefly before stopping.
    std::this_thread::sleep_for(30ms);
    expect_null(a.call(R"({"operation":"stop"})"));
  }
  // The poller is stopped before the final check so that join returns.
  polling = false;
  poller.join();
  EXPECT_FALSE(a.status()["running"].get<bool>());
}
