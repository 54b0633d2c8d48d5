/*
 * Runs the writer side of a live recording. create takes a destination's temporary file, writes a
 * 48 kHz WAV header and marks the shared status active. It then starts a thread with a WriterState
 * that shares the ring and the stop, overflow and finished flags with the returned Recorder. The
 * thread pops frames in batches, converts them to 24-bit samples, checkpoints the header every
 * 48,000 frames and publishes progress every 4,800. It ends on stop with an empty ring, on
 * overflow, on a write failure or at the frame limit; it then finalizes, publishes only when no
 * message was set, writes the final status and sets finished.
 */
#include "export/recorder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "common/utf8.hpp"

namespace halvane_lib::export_ {

namespace {

// 48,000 frames is one second at the fixed 48 kHz rate passed to WavWriter::start below; each
// multiple triggers a header update and an fsync.
constexpr std::uint64_t kCheckpointFrames = 48'000;
constexpr std::uint64_t kStatusFrames = 4'800;
// Frames taken per ring read, into a stack array inside the writer loop.
constexpr std::size_t kPopBatch = 512;

constexpr const char* kOverflowMessage = "Recording stopped: disk writer could not keep up. Partial audio retained.";

// Everything the writer thread owns: the WAV writer, the duplicated descriptor used for
// checkpoints and the destination to publish, plus the ring and flags it shares with the Recorder.
struct WriterState {
  WavWriter writer;
  int checkpoint_fd;
  Destination destination;
  std::shared_ptr<RecorderRing> ring;
  std::shared_ptr<Poisonable<RecordingStatus>> status;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> overflow;
  std::shared_ptr<std::atomic<bool>> finished;
  std::uint64_t frame_limit;
};

// A poisoned status lock silently skips this progress update; the final status write at the end of
// the writer locks again on its own.
void publish_frames(WriterState& state, std::uint64_t frames) {
  auto guard = state.status->lock();
  if (guard) (*guard)->frames = frames;
}

void recording_writer(std::unique_ptr<WriterState> state) {
  std::uint64_t counter = 0;
  std::optional<std::string> message;
  RecordedFrame batch[kPopBatch];
  bool ended = false;

  while (!ended) {
    std::size_t taken = state->ring->pop(batch, kPopBatch);
    // An empty ring either ends the loop (stop was requested and nothing is left) or waits 2 ms;
    // in this branch overflow is only noticed after that wait.
    if (taken == 0) {
      if (state->stop->load(std::memory_order_acquire)) {
        // Frames pushed just before `stop` may have arrived after the empty look above: drain once more.
        if (state->ring->read_available() > 0) continue;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (state->overflow->load(std::memory_order_acquire)) {
        message = kOverflowMessage;
        break;
      }
      continue;
    }
    for (std::size_t i = 0; i < taken; ++i) {
      const RecordedFrame& frame = batch[i];
      // A failed left write skips the right one; the frame is still counted, and the loop ends at
      // the message check below.
      if (auto left = state->writer.write_sample(float_to_24bit(frame[0])); !left) {
        message = "Recording disk is full or unavailable.";
      } else if (auto right = state->writer.write_sample(float_to_24bit(frame[1])); !right) {
        message = "Recording disk is full or unavailable.";
      }
      ++counter;
      // Checkpoints and status updates run on exact multiples of the count: frame 48,000
      // checkpoints, and frames 4,800, 9,600 and so on publish progress.
      if (counter % kCheckpointFrames == 0 && !state->writer.checkpoint(state->checkpoint_fd)) {
        message = "Recording checkpoint failed. Partial audio retained.";
      }
      if (counter % kStatusFrames == 0) publish_frames(*state, counter);
      // At the limit, an earlier error message wins over the size-limit message.
      if (counter >= state->frame_limit) {
        if (!message) message = "Recording reached the WAV size limit.";
        ended = true;
        break;
      }
      if (message) {
        ended = true;
        break;
      }
      if (state->overflow->load(std::memory_order_acquire)) {
        message = kOverflowMessage;
        ended = true;
        break;
      }
    }
  }

  // These overrides run in order, so a finalize failure replaces any earlier message, including
  // the no-frames one; any message at all keeps the temporary file unpublished.
  if (counter == 0) message = "No audio frames were recorded.";
  if (!state->writer.finalize()) message = "Recording could not be finalized. Partial audio retained.";
  bool published = false;
  if (!message) {
    if (state->destination.publish()) {
      published = true;
    } else {
      message = "Recording could not be published. Partial audio retained.";
    }
  }
  // Only a published recording clears recoveryFile; every other ending leaves it pointing at the
  // temporary file named in create.
  if (auto guard = state->status->lock()) {
    RecordingStatus& status = **guard;
    status.active = false;
    status.frames = counter;
    status.completed = published;
    status.message = message ? *message : "Recording saved successfully.";
    if (published) status.recoveryFile.reset();
  }
  // finished is released after the status write, so a thread that acquires it reads the final
  // status; the checkpoint descriptor is closed last.
  state->finished->store(true, std::memory_order_release);
  state->destination.ops().close(state->checkpoint_fd);
}

// std::thread throws std::system_error when a thread cannot be started, and that becomes false
// here.
bool start_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

// Stops the writer this recorder was feeding before taking over the other's ring and flags.
Recorder& Recorder::operator=(Recorder&& other) noexcept {
  if (this != &other) {
    request_stop();
    ring = std::move(other.ring);
    stop = std::move(other.stop);
    overflow = std::move(other.overflow);
    finished = std::move(other.finished);
  }
  return *this;
}

Recorder::~Recorder() { request_stop(); }

Result<Recorder> Recorder::create(Destination destination, std::shared_ptr<Poisonable<RecordingStatus>> status) {
  return create(std::move(destination), std::move(status), RecorderSeams{});
}

Result<Recorder> Recorder::create(Destination destination, std::shared_ptr<Poisonable<RecordingStatus>> status,
                                  RecorderSeams seams) {
  auto file = destination.take_file();
  if (!file) return fail("Recording destination unavailable.");
  FileOps& ops = destination.ops();
  // A second descriptor, numbered 3 or above and closed on exec, reaches the same file; the writer
  // thread uses it for the header rewrite and fsync at each checkpoint.
  int checkpoint_fd = ::fcntl(file->fd(), F_DUPFD_CLOEXEC, 3);
  if (checkpoint_fd < 0) return fail("Cannot prepare recording checkpoints.");
  // Writing the header moves the file into the writer; each failure after the dup closes that
  // descriptor again.
  auto writer = WavWriter::start(std::move(*file), 48'000, ops);
  if (!writer) {
    ops.close(checkpoint_fd);
    return fail("Cannot create recording WAV.");
  }

  Recorder recorder;
  recorder.ring = std::make_shared<RecorderRing>(kRecorderRingFrames);
  recorder.stop = std::make_shared<std::atomic<bool>>(false);
  recorder.overflow = std::make_shared<std::atomic<bool>>(false);
  recorder.finished = std::make_shared<std::atomic<bool>>(false);

  {
    // A poisoned status lock refuses the recording before any thread starts.
    auto guard = status->lock();
    if (!guard) {
      ops.close(checkpoint_fd);
      return fail("Recording status unavailable.");
    }
    RecordingStatus& record = **guard;
    record.message = "Recording master output";
    record.recoveryFile = utf8_lossy(destination.temporary().string());
    record.frames = 0;
    record.active = true;
    record.completed = false;
  }

  auto state = std::make_unique<WriterState>(WriterState{std::move(*writer), checkpoint_fd, std::move(destination),
                                                         recorder.ring, status, recorder.stop, recorder.overflow,
                                                         recorder.finished, seams.frame_limit});
  // The writer state travels in a shared holder so that a thread that never starts gives it back.
  auto holder = std::make_shared<std::unique_ptr<WriterState>>(std::move(state));
  // The body moves the state out of the holder only when it runs, so after a refused start *holder
  // still owns it, and it is finalized and closed below.
  auto body = [holder]() { recording_writer(std::move(*holder)); };
  // Tests may supply start_thread; otherwise the thread is detached, and the Recorder follows it
  // only through the finished flag.
  bool started = seams.start_thread ? seams.start_thread(body) : start_detached(body);
  if (!started) {
    constexpr const char* kCannotStart = "Cannot start the recording writer.";
    if (*holder) {
      (void)(*holder)->writer.finalize();
      ops.close((*holder)->checkpoint_fd);
      holder->reset();
    }
    if (auto guard = status->lock()) {
      (*guard)->active = false;
      (*guard)->message = kCannotStart;
    }
    recorder.finished->store(true);
    return fail(kCannotStart);
  }
  return recorder;
}

}  // namespace halvane_lib::export_
