#pragma once
// The live recorder: the engine thread pushes the master pair of every mixed frame into a lock-free ring;
// a writer thread of its own converts, writes, checkpoints every second and finally publishes the WAV.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "common/poisonable.hpp"
#include "common/result.hpp"
#include "common/spsc_ring.hpp"
#include "export/destination.hpp"
#include "export/recording_state.hpp"
#include "export/wav_writer.hpp"

namespace halvane_lib::export_ {

// One second at 48 kHz.
inline constexpr std::size_t kRecorderRingFrames = 48'000;

using RecordedFrame = std::array<float, 2>;  // master left, master right
using RecorderRing = SpscRing<RecordedFrame>;

// What tests may replace: where the recording stops by size, and how the writer thread is started
// (answering false when it cannot be).
struct RecorderSeams {
  std::uint64_t frame_limit = kWavDataLimit / kWavFrameBytes;
  std::function<bool(std::function<void()>)> start_thread;
};

// The engine thread's end of a recording. Move-only; dropping it sets `stop`, so a recorder that is
// discarded anywhere (refused start, queue full, engine shutdown) lets its writer finish.
class Recorder {
 public:
  // Takes the destination over, writes the WAV header into its temporary file, marks the status active
  // and starts the writer thread. On failure the temporary file stays and nothing runs.
  static Result<Recorder> create(Destination destination, std::shared_ptr<Poisonable<RecordingStatus>> status);
  static Result<Recorder> create(Destination destination, std::shared_ptr<Poisonable<RecordingStatus>> status,
                                 RecorderSeams seams);

  Recorder(Recorder&& other) noexcept = default;
  Recorder& operator=(Recorder&& other) noexcept;
  ~Recorder();

  // Producer end, engine thread only: never blocks. A full ring drops the pair, sets `overflow` and
  // answers false.
  bool push(float left, float right) noexcept {
    if (ring && ring->try_push(RecordedFrame{left, right})) return true;
    if (overflow) overflow->store(true, std::memory_order_release);
    return false;
  }
  // No more frames will come; the writer drains what the ring holds and ends.
  void request_stop() noexcept {
    if (stop) stop->store(true, std::memory_order_release);
  }
  // The writer has ended (the engine then discards the recorder).
  bool is_finished() const noexcept { return finished && finished->load(std::memory_order_acquire); }

  std::shared_ptr<RecorderRing> ring;  // producer end
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> overflow;
  std::shared_ptr<std::atomic<bool>> finished;

 private:
  Recorder() = default;
};

}  // namespace halvane_lib::export_
