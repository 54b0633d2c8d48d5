/*
 * Drives the studio_export command end to end. Studio builds a real workspace holding one
 * imported, analysed tone, plus scripted dialogs and a shared ExportState. Each request becomes a
 * CommandCall whose Reply fulfils a promise, and tests either wait on the future or leave it
 * running. The cases cover status and cancel, argument errors, guards that refuse before any
 * dialog, dialog outcomes, a render checked with ffprobe, cleanup after failures, one export at a
 * time, and a worker that throws. Job status is read straight from the shared ExportState.
 */
#include "export/export_commands.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "export/render.hpp"
#include "export_fixture.hpp"
#include "media/analysis.hpp"
#include "media/decoded_track.hpp"
#include "workspace/track_library.hpp"
#include "workspace/workspace_state.hpp"

using namespace halvane_lib;
using namespace halvane_lib::export_;
using namespace export_test;

namespace {

// A studio with a real workspace holding one imported, analysed 1-second track.
struct Studio {
  TempDir dir;
  std::shared_ptr<workspace::Workspace> ws;
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  // Shared with the app's state registry, so tests can read the job status and cancel flag the
  // command writes.
  std::shared_ptr<ExportState> exports = std::make_shared<ExportState>();
  std::shared_ptr<App> app = std::make_shared<App>();
  std::string track;

  Studio() {
    fs::create_directories(dir / "music");
    fs::create_directories(dir / "projects");
    make_tone(dir / "music" / "a.wav", 48'000, 1.0);
    auto opened = workspace::Workspace::open(dir / "projects");
    if (!opened) throw std::runtime_error(opened.error());
    ws = *opened;
    auto imported = workspace::import_directory(*ws, dir / "music");
    if (!imported) throw std::runtime_error(imported.error());
    // The id of the canonical path, used below both to store the analysis and as each saved item's
    // track.
    track = workspace::track_id(fs::canonical(dir / "music" / "a.wav"));
    std::atomic<bool> never{false};
    // The flag is never set, so decoding runs to completion. Its analysis is stored, which makes
    // the track count as analysed for export.
    auto decoded = media::decode((dir / "music" / "a.wav").string(), never, false);
    if (!decoded) throw std::runtime_error(decoded.error());
    if (!ws->analysis(track, media::analysis_json(decoded->analysis))) throw std::runtime_error("analysis");
    app->dialogs = dialogs;
    app->states.manage(std::make_shared<WorkspaceState>(WorkspaceState{ws, ""}));
    app->states.manage(exports);
  }

  // Replaces the project's items with one item per (start, duration) pair of this track. The save
  // passes the revision just loaded. ASSERT failures here return from save only, not from the
  // calling test.
  void save(std::vector<std::pair<double, double>> items) {
    workspace::Project project;
    for (auto [start, duration] : items) {
      workspace::SetItem item;
      item.track_id = track;
      item.start_sec = start;
      item.duration_sec = duration;
      project.items.push_back(item);
    }
    auto loaded = ws->load();
    ASSERT_TRUE(loaded) << loaded.error();
    auto saved = ws->save((*loaded)["revision"].get<std::int64_t>(), project);
    ASSERT_TRUE(saved) << saved.error();
  }

  std::future<Answer> start(Json request) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    // The Reply's second argument is the answer sent if the worker fails, as
    // DyingWorkerEndsTheExport shows.
    CommandCall call("studio_export", Json{{"request", std::move(request)}}, app,
                     Reply([promise](Answer a) { promise->set_value(std::move(a)); }, "Export worker failed."));
    studio_export(std::move(call));
    return future;
  }
  Answer call(Json request) {
    auto future = start(std::move(request));
    // A 60-second bound turns a hung command into a "no answer" failure instead of blocking the
    // suite.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return fail("no answer");
    return future.get();
  }
  Answer render(std::uint32_t rate) { return call(Json{{"operation", "render"}, {"sample_rate", rate}}); }
  JobStatus job() { return **exports->job->lock(); }
};

TEST(ExportCommand, StatusAndCancelAnswerAtOnce) {
  Studio s;
  // Status ignores extra fields, while render rejects them. It answers defaults because no export
  // has been created yet.
  auto status = s.call(Json{{"operation", "status"}, {"ignored", 1}});
  ASSERT_TRUE(status);
  EXPECT_EQ(write_json(*status),
            R"({"completed":false,"message":"No export created.","renderedFrames":0,"running":false,"totalFrames":0})");
  auto cancel = s.call(Json{{"operation", "cancel"}});
  ASSERT_TRUE(cancel);
  EXPECT_EQ(*cancel, Json(nullptr));
  // Cancel answers null and sets the shared flag even when nothing is running.
  EXPECT_TRUE(s.exports->cancel->load());

  // Once the job lock is poisoned, status answers an error instead of a stale value.
  s.exports->job->poison();
  auto poisoned = s.call(Json{{"operation", "status"}});
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error(), "Export status unavailable.");
}

TEST(ExportCommand, RequestsThatCannotBeRead) {
  Studio s;
  struct Case {
    Json request;
    std::string reason;
  };
  // Parse errors carry the command and argument prefix. A negative rate fails the u32 check. None
  // of these requests reaches the save dialog.
  const Case cases[] = {
      {Json{{"operation", "play"}}, "unknown variant `play`, expected one of `status`, `cancel`, `render`"},
      {Json{{"operation", "render"}}, "missing field `sample_rate`"},
      {Json{{"operation", "render"}, {"sample_rate", 48'000}, {"zone", 1}},
       "unknown field `zone`, expected `sample_rate`"},
      {Json{{"operation", "render"}, {"sample_rate", -1}}, "invalid value: integer `-1`, expected u32"},
  };
  for (const auto& c : cases) {
    auto answer = s.call(c.request);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "invalid args `request` for command `studio_export`: " + c.reason);
  }
  EXPECT_EQ(s.dialogs->asked(), 0u);
}

TEST(ExportCommand, HandlerGuardsLeaveTheStatusAlone) {
  Studio s;
  auto rate = s.render(96'000);
  ASSERT_FALSE(rate);
  EXPECT_EQ(rate.error(), "Choose 44.1 or 48 kHz WAV export.");
  // A rate other than 44.1 or 48 kHz is refused without writing a new status message.
  EXPECT_EQ(s.job().message, "No export created.");

  auto closed = std::make_shared<App>();
  closed->dialogs = s.dialogs;
  // A second App reuses the same exports and dialogs but holds a workspace that failed to open.
  // That failure message is answered and the job status is left alone.
  closed->states.manage(std::make_shared<WorkspaceState>(WorkspaceState{nullptr, "Workspace could not open."}));
  closed->states.manage(s.exports);
  s.app = closed;
  auto failed = s.render(48'000);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Workspace could not open.");
  EXPECT_EQ(s.job().message, "No export created.");
}

TEST(ExportCommand, SetsRefusedBeforeAnyDialog) {
  Studio s;
  auto empty = s.render(48'000);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "Save a set with at least one analyzed track before exporting.");
  // Unlike the handler guards, this refusal is written into the job status, and it does not leave
  // the job running.
  EXPECT_EQ(s.job().message, empty.error());
  EXPECT_FALSE(s.job().running);

  s.save({{14'913.0, 1.0}});  // ends at 715,872,000 frames at 48 kHz: over the limit
  // At 24-bit stereo, 6 bytes per frame, 715,872,000 frames need 4,295,232,000 data bytes, just
  // past 4 GiB (4,294,967,296).
  auto big = s.render(48'000);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "This set exceeds the 4 GiB WAV container limit. Export a shorter set.");
  EXPECT_EQ(s.dialogs->asked(), 0u);

  // The same set at 44.1 kHz (657,663,300 frames) fits and reaches the dialog.
  s.dialogs->push_dismiss();
  auto fits = s.render(44'100);
  // Dismissing the dialog is reported as a cancellation, and the dialog count shows it was
  // actually shown.
  ASSERT_FALSE(fits);
  EXPECT_EQ(fits.error(), "Export cancelled.");
  EXPECT_EQ(s.dialogs->asked(), 1u);
}

TEST(ExportCommand, DialogOutcomes) {
  Studio s;
  s.save({{0.0, 1.0}});
  s.dialogs->push_dismiss();
  auto dismissed = s.render(48'000);
  ASSERT_FALSE(dismissed);
  EXPECT_EQ(dismissed.error(), "Export cancelled.");
  auto job = s.job();
  EXPECT_EQ(job.message, "Export cancelled.");
  EXPECT_FALSE(job.running);
  EXPECT_FALSE(job.completed);
  // The save dialog offers a single Stereo WAV filter with a wav extension and suggests "Halvane
  // set.wav".
  ASSERT_EQ(s.dialogs->filters.size(), 1u);
  EXPECT_EQ(s.dialogs->filters[0].name, "Stereo WAV");
  EXPECT_EQ(s.dialogs->filters[0].extensions, std::vector<std::string>{"wav"});
  EXPECT_EQ(s.dialogs->suggestions[0], "Halvane set.wav");

  // A dialog answer that is not a path, and a chosen folder, both get the invalid-destination
  // message.
  s.dialogs->push_not_a_path();
  auto other = s.render(48'000);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "Invalid export destination.");

  s.dialogs->push_path(s.dir / "music");
  auto folder = s.render(48'000);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Invalid export destination.");
}

TEST(ExportCommand, SuccessfulRenderAt44100) {
  Studio s;
  // The last item ends at 0.75 + 0.25 = 1.0 s, so the set runs 44,100 frames at 44.1 kHz. The 0.25
  // s gap after the first item is counted, not just the 0.75 s of item durations.
  s.save({{0.0, 0.5}, {0.75, 0.25}});
  s.exports->cancel->store(true);  // a cancel from before the render does not reach it
  s.dialogs->push_path(s.dir / "Halvane set.wav");
  auto done = s.render(44'100);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(write_json(*done), R"({"frames":44100,"sampleRate":44100})");
  auto job = s.job();
  EXPECT_TRUE(job.completed);
  EXPECT_FALSE(job.running);
  EXPECT_EQ(job.message, "Stereo WAV exported successfully.");
  EXPECT_EQ(job.renderedFrames, 44'100u);
  EXPECT_EQ(job.totalFrames, 44'100u);
  // The file is 24-bit little-endian stereo PCM, and duration_ts matches the 44,100 rendered
  // frames.
  EXPECT_EQ(probe(s.dir / "Halvane set.wav"),
            "codec_name=pcm_s24le\nsample_rate=44100\nchannels=2\nbits_per_sample=24\nduration_ts=44100\n");
}

TEST(ExportCommand, FailedExportsLeaveNoTemporaryFile) {
  {
    Studio s;
    s.save({{0.0, 1.0}});
    fs::create_directories(s.dir / "out");
    s.dialogs->push_path(s.dir / "out" / "set.wav");
    // The status lock breaks while the dialog is open: the renderer stops right after writing the header.
    s.dialogs->before_answer = [&] { s.exports->job->poison(); };
    auto answer = s.render(48'000);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Export status unavailable.");
    EXPECT_TRUE(fs::is_empty(s.dir / "out"));
  }
  {
    Studio s;
    s.save({{0.0, 1.0}});
    // The source file is deleted after the set is saved, so the failure comes while the audio is
    // being read. Its message also becomes the job message, and no file is left in out.
    fs::remove(s.dir / "music" / "a.wav");
    fs::create_directories(s.dir / "out");
    s.dialogs->push_path(s.dir / "out" / "set.wav");
    auto answer = s.render(48'000);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Music is unavailable. Reconnect the drive or relink the track.");
    EXPECT_EQ(s.job().message, answer.error());
    EXPECT_TRUE(fs::is_empty(s.dir / "out"));
  }
}

TEST(ExportCommand, OneExportAtATime) {
  Studio s;
  s.save({{0.0, 1.0}});
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  // The first request blocks inside the dialog until release is set, which keeps that export
  // running.
  s.dialogs->before_answer = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return release; });
  };
  s.dialogs->push_dismiss();
  // The future is kept unwaited, and the loop below polls until the dialog is reached. This
  // guarantees the second request arrives while the first is still running.
  auto first = s.start(Json{{"operation", "render"}, {"sample_rate", 48'000}});
  while (s.dialogs->asked() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  auto second = s.render(44'100);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "An export is already running.");
  auto job = s.job();
  EXPECT_TRUE(job.running);
  // The running job shows the dialog-stage message, and the refused second request does not
  // overwrite it.
  EXPECT_EQ(job.message, "Choose an export destination.");

  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  cv.notify_all();
  // Once released, the first request takes the scripted dismissal, ends cancelled and clears the
  // running flag.
  ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto answer = first.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Export cancelled.");
  EXPECT_FALSE(s.job().running);
}

TEST(ExportCommand, DyingWorkerEndsTheExport) {
  Studio s;
  s.save({{0.0, 1.0}});
  // The throw escapes the worker, so the Reply's fallback message answers and the job is marked
  // stopped with that message.
  s.dialogs->before_answer = [] { throw std::runtime_error("dialog crashed"); };
  auto answer = s.render(48'000);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Export worker failed.");
  auto job = s.job();
  EXPECT_FALSE(job.running);
  EXPECT_EQ(job.message, "Export worker failed.");

  s.dialogs->before_answer = nullptr;
  s.dialogs->push_dismiss();
  // A fresh render proceeds to the dialog, so the running flag did not stay set after the failed
  // worker.
  auto next = s.render(48'000);
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error(), "Export cancelled.");
}

}  // namespace
