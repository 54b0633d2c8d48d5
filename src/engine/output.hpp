#pragma once
// The audio output: the device list, starting a 48 kHz / 256-frame float stream on a chosen device, the
// lock-free ring that carries mixed frames from the engine thread to the device callback, and the callback.
// The audio system itself sits behind OutputBackend (PortAudio in the program, a fake in tests).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "common/spsc_ring.hpp"
#include "engine/audio_status.hpp"
#include "engine/mixer.hpp"

namespace halvane_lib::engine {

inline constexpr std::size_t kOutputRingFrames = 512;
inline constexpr std::uint32_t kStreamRate = 48000;
inline constexpr std::uint32_t kStreamBufferFrames = 256;

using OutputRing = SpscRing<OutputFrame>;

// Shared between the engine thread, the device callback and the stream's error handler; all atomic.
struct EngineSignals {
  std::atomic<std::uint64_t> underrun_counter{0};
  std::atomic<std::uint64_t> device_error_counter{0};
  std::atomic<bool> lanes_playing{false};
};

enum class SampleFormat { f32, i16, i24, i32, other };

struct OutputConfigRange {
  SampleFormat format = SampleFormat::f32;
  std::uint16_t channels = 0;
  std::uint32_t min_rate = 0;
  std::uint32_t max_rate = 0;
};

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = kStreamRate;
  std::uint32_t buffer_frames = kStreamBufferFrames;
};

// What the device callback owns: the ring's consumer side and the two shared items it touches.
struct RenderTarget {
  OutputRing* ring = nullptr;
  std::uint16_t channels = 0;
  const std::atomic<bool>* lanes_playing = nullptr;
  std::atomic<std::uint64_t>* underrun_counter = nullptr;
};

// The device data callback: fills `samples` interleaved floats (whole frames of `channels`; a trailing
// partial frame is left untouched) from the ring. Takes no lock and allocates nothing.
void render_output(RenderTarget& target, float* samples, std::size_t sample_count) noexcept;

// A built stream. Destroying it stops the callbacks (they have returned when the destructor does).
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual Status start() = 0;
};

using DeviceId = int;

class OutputBackend {
 public:
  virtual ~OutputBackend() = default;
  // Every device of the audio system, in its order.
  virtual Result<std::vector<DeviceId>> devices() = 0;
  virtual Result<std::string> device_name(DeviceId device) = 0;
  virtual Result<std::vector<OutputConfigRange>> output_ranges(DeviceId device) = 0;
  // The stream calls render_output(*target, ...) for each buffer and adds one to *device_errors for each
  // error it meets (an end of the stream that nobody asked for counts as one).
  virtual Result<std::unique_ptr<OutputStream>> build_stream(DeviceId device, const StreamConfig& config,
                                                             RenderTarget* target,
                                                             std::atomic<std::uint64_t>* device_errors) = 0;
};

// What the engine thread keeps while output runs.
class ActiveOutput {
 public:
  ActiveOutput(std::unique_ptr<OutputRing> ring, std::unique_ptr<RenderTarget> target)
      : ring_(std::move(ring)), target_(std::move(target)) {}
  ActiveOutput(const ActiveOutput&) = delete;
  ActiveOutput& operator=(const ActiveOutput&) = delete;
  // The stream goes first, so the callback has let go of the ring before the ring is freed.
  ~ActiveOutput() { stream_.reset(); }

  OutputRing& ring() { return *ring_; }
  RenderTarget* target() { return target_.get(); }
  void attach(std::unique_ptr<OutputStream> stream) { stream_ = std::move(stream); }
  OutputStream* stream() { return stream_.get(); }

 private:
  std::unique_ptr<OutputRing> ring_;
  std::unique_ptr<RenderTarget> target_;
  std::unique_ptr<OutputStream> stream_;
};

// A device is an output device when the audio system lists at least one output configuration for it.
// The list is numbered from 0 in that order; entries {id, name}, "Unnamed output" without a name.
Result<Json> output_device_list(OutputBackend& backend);

// The first range of 32-bit floats with at least two channels whose rates include 48 kHz.
std::optional<OutputConfigRange> select_output_config(const std::vector<OutputConfigRange>& ranges);

// Starts output on output device number `device`. Every refusal changes nothing.
Status start_output(OutputBackend& backend, std::uint64_t device, std::unique_ptr<ActiveOutput>& active,
                    AudioStatus& working, EngineSignals& signals);

}  // namespace halvane_lib::engine
