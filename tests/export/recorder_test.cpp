/*
 * Tests the stereo recorder from end to end. A Recorder is built over a Destination and a shared
 * status record. The test thread fills its ring, and a writer thread drains the ring into a 24-bit
 * WAV; the tests then check the file's bytes, its header fields and the status record. Every test
 * that ends a recording first calls request_stop (or drops the recorder) and waits on the finished
 * flag, because the writer publishes its final state on its own thread. Two tests fork a child
 * process so that a real SIGKILL or a real file-size limit can hit the writer partway through a
 * recording.
 */
#include "export/recorder.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <thread>

#include "export_fixture.hpp"

using namespace halvane_lib;
using namespace halvane_lib::export_;
using namespace export_test;
using namespace std::chrono_literals;

namespace {

using StatusHandle = std::shared_ptr<Poisonable<RecordingStatus>>;

// Each test gets its own status record, so a poisoned or finished record never leaks into another
// test.
StatusHandle fresh_status() { return std::make_shared<Poisonable<RecordingStatus>>(); }

// Copies the record out under the lock, so the tests can inspect it without holding the lock while
// the writer keeps updating it.
RecordingStatus read_status(const StatusHandle& status) {
  auto guard = status->lock();
  // A poisoned record turns into an exception, which gtest reports as a test failure rather than a
  // crash.
  if (!guard) throw std::runtime_error("poisoned");
  return **guard;
}

// A frame pattern whose every value converts to a distinct, known sample.
RecordedFrame frame_at(std::uint64_t i) {
  // Left is a slow sine scaled to 0.9. Right is a sawtooth that falls from 1.0 and restarts every
  // 2,000 frames; for example, i = 500 gives 0.5 and i = 1,999 gives -0.999. Both channels
  // therefore vary from frame to frame, so a frame that is dropped, duplicated or swapped shows up
  // in the sample comparison.
  float left = static_cast<float>(std::sin(static_cast<double>(i) * 0.001)) * 0.9f;
  float right = -static_cast<float>((i % 2000)) / 1000.0f + 1.0f;
  return {left, right};
}

// Builds the interleaved left, right sample list that a correct file holds for frames [0, frames),
// converted by the same float_to_24bit the writer uses.
std::vector<std::int32_t> expected_samples(std::uint64_t frames) {
  std::vector<std::int32_t> out;
  for (std::uint64_t i = 0; i < frames; ++i) {
    auto f = frame_at(i);
    out.push_back(float_to_24bit(f[0]));
    out.push_back(float_to_24bit(f[1]));
  }
  return out;
}

// Any Destination error is passed through unchanged, so callers can tell a destination failure
// apart from a recorder failure.
Result<Recorder> start_recording(const TempDir& dir, const StatusHandle& status, FileOps& ops = system_file_ops(),
                                 RecorderSeams seams = {}) {
  // The temporary file is created here, next to dir / "take.wav"; the target name is only used
  // once the recording is published.
  auto destination = Destination::create(dir / "take.wav", 17'280'000, ops);
  if (!destination) return fail(destination.error());
  return Recorder::create(std::move(*destination), status, std::move(seams));
}

// Pushes frames [from, to) without ever overflowing the ring (a test stands in for a patient engine).
void push_patiently(Recorder& recorder, std::uint64_t from, std::uint64_t to) {
  // Sleeps 100 µs while the ring is full instead of dropping the frame, so the overflow path is
  // never taken and every frame in [from, to) reaches the writer.
  for (std::uint64_t i = from; i < to; ++i) {
    while (!recorder.ring->try_push(frame_at(i))) std::this_thread::sleep_for(100us);
  }
}

// Polls the shared finished flag every millisecond. It returns false once the limit has passed, so
// a hung writer fails the test instead of blocking it.
bool wait_finished(const std::shared_ptr<std::atomic<bool>>& finished, std::chrono::seconds limit = 30s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!finished->load()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Returns an empty path unless the directory holds exactly one entry and that entry starts with
// ".hv-render-". Tests use this to find the recovery file and to prove nothing else was left
// beside it.
fs::path only_temporary(const TempDir& dir) {
  auto names = dir.names();
  if (names.size() != 1 || names[0].rfind(".hv-render-", 0) != 0) return {};
  return dir / names[0];
}

TEST(Recorder, FramesThenStopArePublishedSampleExact) {
  TempDir dir;
  auto status = fresh_status();
  auto recorder = start_recording(dir, status);
  ASSERT_TRUE(recorder) << recorder.error();
  {
    // While a recording is active, the status already names a recovery file in the target's
    // directory, so a crash at any point leaves a known file to recover.
    auto s = read_status(status);
    EXPECT_TRUE(s.active);
    EXPECT_EQ(s.message, "Recording master output");
    ASSERT_TRUE(s.recoveryFile);
    EXPECT_EQ(fs::path(*s.recoveryFile).parent_path(), dir.path());
  }
  // The count 100,003 is neither a multiple of 4,800 nor of 512, so the final partial batch must
  // still be written and counted when the recorder stops.
  const std::uint64_t k = 100'003;
  push_patiently(*recorder, 0, k);
  auto finished = recorder->finished;
  recorder->request_stop();
  ASSERT_TRUE(wait_finished(finished));

  // Once the recording is published, the recovery file is cleared, because the audio now lives at
  // the target name.
  auto s = read_status(status);
  EXPECT_FALSE(s.active);
  EXPECT_TRUE(s.completed);
  EXPECT_EQ(s.frames, k);
  EXPECT_EQ(s.message, "Recording saved successfully.");
  EXPECT_FALSE(s.recoveryFile);
  EXPECT_EQ(recording_status_json(s).dump(),
            "{\"active\":false,\"completed\":true,\"frames\":100003,\"message\":\"Recording saved "
            "successfully.\",\"recoveryFile\":null}");

  EXPECT_EQ(dir.names(), std::vector<std::string>{"take.wav"});
  std::string file = read_file(dir / "take.wav");
  // The header takes 68 bytes and each stereo 24-bit frame takes 6, so 100,003 frames give 600,086
  // bytes of audio. The RIFF size at offset 4 is the whole file minus 8 bytes, which is 6k + 60.
  // The data-chunk size sits at offset 64 and the sample rate at offset 24.
  ASSERT_EQ(file.size(), 68 + 6 * k);
  EXPECT_EQ(u32_at(file, 4), 6 * k + 60);
  EXPECT_EQ(u32_at(file, 64), 6 * k);
  EXPECT_EQ(u32_at(file, 24), 48'000u);
  EXPECT_EQ(samples_of(file, 6 * k), expected_samples(k));
  // An external probe must read the same format and the exact frame count, not only this file's
  // own parser.
  EXPECT_EQ(probe(dir / "take.wav"),
            "codec_name=pcm_s24le\nsample_rate=48000\nchannels=2\nbits_per_sample=24\nduration_ts=100003\n");
}

TEST(Recorder, StopRightAfterAPushLosesNoFrame) {
  // Repeats 60 times with different timings to catch a stop that races the writer's last drain of
  // the ring.
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    TempDir dir;
    auto status = fresh_status();
    auto recorder = start_recording(dir, status);
    ASSERT_TRUE(recorder);
    // Let the writer settle into its empty-ring sleep at varying points before the burst.
    std::this_thread::sleep_for(std::chrono::microseconds((round * 317) % 2500));
    const std::uint64_t n = static_cast<std::uint64_t>(round * 37 % 300 + 1);
    // Uses the recorder's own push, the path the engine uses, rather than try_push on the ring;
    // each push is expected to succeed.
    for (std::uint64_t i = 0; i < n; ++i) ASSERT_TRUE(recorder->push(frame_at(i)[0], frame_at(i)[1]));
    auto finished = recorder->finished;
    recorder->request_stop();
    ASSERT_TRUE(wait_finished(finished));
    auto s = read_status(status);
    EXPECT_EQ(s.frames, n);
    EXPECT_TRUE(s.completed) << s.message;
    EXPECT_EQ(read_file(dir / "take.wav").size(), 68 + 6 * n);
  }
}

// Stopping with zero frames is not treated as a success. The 68-byte, header-only temporary file
// stays on disk as the recovery file, and take.wav is never created.
TEST(Recorder, StopBeforeAnyFrameKeepsTheRecoveryFile) {
  TempDir dir;
  auto status = fresh_status();
  auto recorder = start_recording(dir, status);
  ASSERT_TRUE(recorder);
  auto finished = recorder->finished;
  recorder->request_stop();
  ASSERT_TRUE(wait_finished(finished));
  auto s = read_status(status);
  EXPECT_EQ(s.message, "No audio frames were recorded.");
  EXPECT_FALSE(s.active);
  EXPECT_FALSE(s.completed);
  EXPECT_EQ(s.frames, 0u);
  ASSERT_TRUE(s.recoveryFile);
  std::string file = read_file(*s.recoveryFile);
  EXPECT_EQ(file.size(), 68u);
  EXPECT_EQ(u32_at(file, 64), 0u);
  EXPECT_FALSE(fs::exists(dir / "take.wav"));
}

// The recorder goes out of scope without request_stop; its destruction alone must lead the writer
// to drain the 10 frames and publish them as a completed take.
TEST(Recorder, DroppingTheRecorderStopsTheWriter) {
  TempDir dir;
  auto status = fresh_status();
  std::shared_ptr<std::atomic<bool>> finished;
  {
    auto recorder = start_recording(dir, status);
    ASSERT_TRUE(recorder);
    finished = recorder->finished;
    push_patiently(*recorder, 0, 10);
  }
  ASSERT_TRUE(wait_finished(finished));
  auto s = read_status(status);
  EXPECT_TRUE(s.completed);
  EXPECT_EQ(s.frames, 10u);
}

// Makes every disk write wait on a condition variable, so the writer stalls while the test keeps
// pushing until push reports a full ring.
TEST(Recorder, BlockedDiskOverflowsTheRingAndKeepsWhatWasWritten) {
  TempDir dir;
  auto status = fresh_status();
  FailingOps ops;
  auto recorder = start_recording(dir, status, ops);
  ASSERT_TRUE(recorder);

  std::mutex mutex;
  std::condition_variable released_cv;
  bool released = false;
  // The hook runs inside each write the writer makes, so the writer stays blocked until released
  // is set below.
  ops.on_write = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    released_cv.wait(lock, [&] { return released; });
  };
  std::uint64_t pushed = 0;
  // The loop stops at the first rejected push. The 200,000 cap keeps a ring that never fills from
  // looping forever.
  while (recorder->push(frame_at(pushed)[0], frame_at(pushed)[1])) {
    ++pushed;
    ASSERT_LT(pushed, 200'000u);
  }
  EXPECT_TRUE(recorder->overflow->load());
  // The ring must hold at least kRecorderRingFrames before overflowing, so the rejected push can
  // only come after that many accepted frames.
  EXPECT_GE(pushed, kRecorderRingFrames);
  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
  }
  released_cv.notify_all();
  auto finished = recorder->finished;
  ASSERT_TRUE(wait_finished(finished));

  auto s = read_status(status);
  EXPECT_EQ(s.message, "Recording stopped: disk writer could not keep up. Partial audio retained.");
  EXPECT_FALSE(s.completed);
  // Frames still in the ring when the overflow is noticed are not written, so the saved count is
  // below the number pushed. The header and samples must still match exactly what was saved.
  EXPECT_LT(s.frames, pushed);
  ASSERT_TRUE(s.recoveryFile);
  std::string file = read_file(*s.recoveryFile);
  ASSERT_EQ(file.size(), 68 + 6 * s.frames);
  EXPECT_EQ(u32_at(file, 64), 6 * s.frames);
  EXPECT_EQ(samples_of(file, 6 * s.frames), expected_samples(s.frames));
  EXPECT_FALSE(fs::exists(dir / "take.wav"));
}

// Published frame counts move only in steps of 4,800. After 4,801 frames the status stays at 4,800
// even 30 ms later, and the final frame is counted only when the recording stops.
TEST(Recorder, StatusFramesMoveInStepsOf4800) {
  TempDir dir;
  auto status = fresh_status();
  auto recorder = start_recording(dir, status);
  ASSERT_TRUE(recorder);
  push_patiently(*recorder, 0, 4'801);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (read_status(status).frames < 4'800 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(read_status(status).frames, 4'800u);
  EXPECT_TRUE(read_status(status).active);
  auto finished = recorder->finished;
  recorder->request_stop();
  ASSERT_TRUE(wait_finished(finished));
  EXPECT_EQ(read_status(status).frames, 4'801u);
}

TEST(Recorder, EndingsThatKeepThePartialFile) {
  struct Case {
    std::string name;
    std::string failing;
    std::uint64_t frame_limit;
    std::uint64_t push;
    std::string message;
    std::uint64_t frames;
  };
  // In the checkpoint case, a failed fsync at the checkpoint keeps exactly the 48,000 frames
  // written before it. In the size-limit case, a frame_limit of 1,000 stops the writer after that
  // many frames. In the publish case, a failed rename keeps all 2,000 frames in the temporary
  // file.
  const Case cases[] = {
      {"checkpoint sync", "fsync", kWavDataLimit / kWavFrameBytes, 50'000,
       "Recording checkpoint failed. Partial audio retained.", 48'000},
      {"size limit", "", 1'000, 1'500, "Recording reached the WAV size limit.", 1'000},
      {"publish", "rename", kWavDataLimit / kWavFrameBytes, 2'000,
       "Recording could not be published. Partial audio retained.", 2'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto status = fresh_status();
    FailingOps ops(c.failing);
    RecorderSeams seams;
    // The other cases use the real maximum frame count, kWavDataLimit / kWavFrameBytes, so only
    // the failing operation ends them.
    seams.frame_limit = c.frame_limit;
    auto recorder = start_recording(dir, status, ops, seams);
    ASSERT_TRUE(recorder);
    auto finished = recorder->finished;
    // The writer can end the recording by itself partway through, so pushing stops once finished
    // is set instead of waiting forever on a ring nobody drains.
    for (std::uint64_t i = 0; i < c.push && !finished->load(); ++i) {
      while (!recorder->ring->try_push(frame_at(i)) && !finished->load()) std::this_thread::sleep_for(100us);
    }
    recorder->request_stop();
    ASSERT_TRUE(wait_finished(finished));
    auto s = read_status(status);
    EXPECT_EQ(s.message, c.message);
    EXPECT_EQ(s.frames, c.frames);
    EXPECT_FALSE(s.completed);
    ASSERT_TRUE(s.recoveryFile);
    std::string file = read_file(*s.recoveryFile);
    ASSERT_EQ(file.size(), 68 + 6 * c.frames);
    EXPECT_EQ(u32_at(file, 64), 6 * c.frames);
    EXPECT_EQ(samples_of(file, 6 * c.frames), expected_samples(c.frames));
    EXPECT_FALSE(fs::exists(dir / "take.wav"));
  }
}

TEST(Recorder, CreationFailures) {
  {
    TempDir dir;
    // The detached file is held in taken, so Recorder::create finds a destination with no file.
    auto destination = Destination::create(dir / "take.wav", 0);
    ASSERT_TRUE(destination);
    auto taken = destination->take_file();
    auto recorder = Recorder::create(std::move(*destination), fresh_status());
    ASSERT_FALSE(recorder);
    EXPECT_EQ(recorder.error(), "Recording destination unavailable.");
  }
  {
    TempDir dir;
    auto status = fresh_status();
    status->poison();
    auto recorder = start_recording(dir, status);
    ASSERT_FALSE(recorder);
    EXPECT_EQ(recorder.error(), "Recording status unavailable.");
    // The temporary file was created by Destination::create before the status lock failed, and it
    // is expected to stay.
    EXPECT_FALSE(only_temporary(dir).empty());  // creation never removes the temporary file
  }
  {
    TempDir dir;
    // Failing the first write makes writing the initial header fail, which is reported as a WAV
    // that cannot be created.
    FailingOps ops("write");
    auto recorder = start_recording(dir, fresh_status(), ops);
    ASSERT_FALSE(recorder);
    EXPECT_EQ(recorder.error(), "Cannot create recording WAV.");
  }
}

TEST(Recorder, WriterThatCannotStartClearsActive) {
  TempDir dir;
  auto status = fresh_status();
  RecorderSeams seams;
  // This seam reports that the writer thread could not be started, without actually starting one.
  seams.start_thread = [](std::function<void()>) { return false; };
  auto recorder = start_recording(dir, status, system_file_ops(), seams);
  ASSERT_FALSE(recorder);
  EXPECT_EQ(recorder.error(), "Cannot start the recording writer.");
  // Even though creation fails, the status is left inactive and carries the same message, and the
  // 68-byte header-only file is kept as the recovery file.
  auto s = read_status(status);
  EXPECT_FALSE(s.active);
  EXPECT_FALSE(s.completed);
  EXPECT_EQ(s.message, "Cannot start the recording writer.");
  ASSERT_TRUE(s.recoveryFile);
  EXPECT_EQ(read_file(*s.recoveryFile).size(), 68u);
}

TEST(RecordingStatusJson, AnswersTheRecordOrUnavailable) {
  // A default RecordingState serializes to an inactive, zero-frame record with an empty message
  // and a null recovery file.
  RecordingState state;
  auto fresh = recording_status_json(state);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->dump(),
            "{\"active\":false,\"completed\":false,\"frames\":0,\"message\":\"\",\"recoveryFile\":null}");
  state.status->poison();
  auto poisoned = recording_status_json(state);
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error(), "Recording status unavailable.");
}

// A child process records and is killed without warning once its first checkpoint is behind it.
TEST(RecorderCrash, KilledAfterACheckpointLeavesAValidWav) {
  // The child fills the ring in batches of 512 frames and checks the status after each batch. Once
  // 52,800 frames are published, a checkpoint at 48,000 frames has already passed, and the child
  // kills itself with SIGKILL, so no cleanup or stop code runs.
  TempDir dir;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto status = fresh_status();
    auto recorder = start_recording(dir, status);
    // Exit code 2 means the recorder could not be created; the parent's WIFSIGNALED check then
    // fails.
    if (!recorder) ::_exit(2);
    std::uint64_t i = 0;
    while (true) {
      // Blocking pushes keep the ring from overflowing, so only the kill can end the recording.
      for (int k = 0; k < 512; ++k, ++i) {
        while (!recorder->ring->try_push(frame_at(i))) std::this_thread::sleep_for(100us);
      }
      auto guard = status->lock();
      if (guard && (*guard)->frames >= 52'800) ::kill(::getpid(), SIGKILL);
    }
  }
  int wstatus = 0;
  ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
  ASSERT_TRUE(WIFSIGNALED(wstatus));
  // The parent only checks the file on disk: the header's data size must be a whole number of
  // frames, cover at least the 48,000 checkpointed frames, agree with the RIFF size, and every
  // sample it covers must match the pattern.
  fs::path temporary = only_temporary(dir);
  ASSERT_FALSE(temporary.empty());
  std::string file = read_file(temporary);
  std::uint32_t data = u32_at(file, 64);
  EXPECT_EQ(file.substr(0, 4), "RIFF");
  EXPECT_EQ(data % 6, 0u);
  EXPECT_GE(data, 6u * 48'000);
  EXPECT_EQ(u32_at(file, 4), data + 60);
  ASSERT_GE(file.size(), 68u + data);
  EXPECT_EQ(samples_of(file, data), expected_samples(data / 6));
}

// A child whose file size is capped meets a real "file too large" in the middle of a frame.
TEST(RecorderCrash, FullDiskEndsWithAHeaderMatchingTheFile) {
  // The size cap is 68 + 6 × 5,000 + 4 = 30,072 bytes. The 5,001st frame therefore gets only 4 of
  // its 6 bytes onto disk before writes fail.
  TempDir dir;
  constexpr std::uint64_t kWholeFrames = 5'000;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the cap returns an error instead of killing the process,
    // so the writer's disk-full path actually runs.
    struct rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 68 + 6 * kWholeFrames + 4;
    // Exit code 3 means the cap could not be set; the parent then fails the exit-code check.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    auto status = fresh_status();
    auto recorder = start_recording(dir, status);
    if (!recorder) ::_exit(2);
    auto finished = recorder->finished;
    for (std::uint64_t i = 0; i < 20'000 && !finished->load(); ++i) {
      while (!recorder->ring->try_push(frame_at(i)) && !finished->load()) std::this_thread::sleep_for(100us);
    }
    // The writer may already have stopped on the write error; request_stop followed by the poll
    // covers both cases before the status is read.
    recorder->request_stop();
    while (!finished->load()) std::this_thread::sleep_for(1ms);
    auto s = read_status(status);
    std::string report = s.message + "\n" + std::to_string(s.frames);
    (void)!::write(pipe_fds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // Reads until end of file, which comes when the child's end of the pipe closes as it exits. The
  // first line of the report is the status message.
  std::string report;
  char buffer[256];
  ssize_t got;
  while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<std::size_t>(got));
  ::close(pipe_fds[0]);
  int wstatus = 0;
  ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
  ASSERT_TRUE(WIFEXITED(wstatus));
  ASSERT_EQ(WEXITSTATUS(wstatus), 0);
  EXPECT_EQ(report.substr(0, report.find('\n')), "Recording disk is full or unavailable.");

  fs::path temporary = only_temporary(dir);
  ASSERT_FALSE(temporary.empty());
  std::string file = read_file(temporary);
  std::uint32_t data = u32_at(file, 64);
  // The 4 bytes of the torn frame must no longer be in the file: the header and the file size both
  // end at the last whole frame.
  EXPECT_EQ(data, 6 * kWholeFrames);
  EXPECT_EQ(file.size(), 68u + data);
  EXPECT_EQ(u32_at(file, 4), data + 60);
  EXPECT_EQ(samples_of(file, data), expected_samples(kWholeFrames));
}

}  // namespace
