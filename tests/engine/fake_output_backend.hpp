/*
 * Implements OutputBackend over a list of FakeDevice entries, whose DeviceIds are their indexes,
 * with flags that make listing, building or starting fail. build_stream counts and returns a
 * Stream. Starting that stream registers its config, render target and error counter with the
 * backend, and destroying it unregisters them and stops the pacer. Every render, whether through
 * pull, pull_into or the pacer thread, calls render_output on the registered target while holding
 * the backend's mutex, so hand-driven pulls and paced callbacks never overlap.
 */
#pragma once
// An audio system of test devices. A started stream is driven by hand (`pull`) or, when `paced` is set,
// by a thread of its own at 256 frames every 5.333 ms, like a device.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/output.hpp"

namespace halvane_lib::engine::testing {

struct FakeDevice {
  std::optional<std::string> name;  // none: reading the name fails
  // Returned as is, a stored failure included, on every call that is not made to fail.
  Result<std::vector<OutputConfigRange>> ranges;
  int ranges_fail_from_call = -1;  // reading the ranges fails from this call on (counted from 0)
  int ranges_calls = 0;
};

// The defaults give a fixed 48,000 Hz range of f32 samples.
inline OutputConfigRange float_range(std::uint16_t channels, std::uint32_t min_rate = 48000,
                                     std::uint32_t max_rate = 48000) {
  return OutputConfigRange{SampleFormat::f32, channels, min_rate, max_rate};
}

class FakeOutputBackend : public OutputBackend {
 public:
  class Stream;

  std::vector<FakeDevice> devices_list;
  bool listing_fails = false;
  bool build_fails = false;
  bool start_fails = false;
  // Read when a stream starts, so changing it affects only later starts.
  bool paced = false;

  FakeOutputBackend() = default;
  explicit FakeOutputBackend(std::vector<FakeDevice> devices) : devices_list(std::move(devices)) {}
  ~FakeOutputBackend() override { stop_pacer(); }

  Result<std::vector<DeviceId>> devices() override {
    std::lock_guard hold(mutex_);
    if (listing_fails) return fail("no devices");
    std::vector<DeviceId> ids;
    for (std::size_t i = 0; i < devices_list.size(); ++i) ids.push_back(static_cast<DeviceId>(i));
    return ids;
  }
  Result<std::string> device_name(DeviceId device) override {
    std::lock_guard hold(mutex_);
    // at() throws for an id past the end of the list.
    const auto& d = devices_list.at(static_cast<std::size_t>(device));
    if (!d.name) return fail("no name");
    return *d.name;
  }
  Result<std::vector<OutputConfigRange>> output_ranges(DeviceId device) override {
    std::lock_guard hold(mutex_);
    auto& d = devices_list.at(static_cast<std::size_t>(device));
    // The call counter only moves when failing is set up. With ranges_fail_from_call set to 1,
    // call 0 succeeds and leaves the count at 1, and call 1 and every later call fail.
    if (d.ranges_fail_from_call >= 0 && d.ranges_calls++ >= d.ranges_fail_from_call) return fail("gone");
    return d.ranges;
  }

  Result<std::unique_ptr<OutputStream>> build_stream(DeviceId device, const StreamConfig& config,
                                                     RenderTarget* target,
                                                     std::atomic<std::uint64_t>* device_errors) override;

  // One device buffer of `frames` frames through the running stream's callback; empty without one.
  std::vector<float> pull(std::size_t frames) {
    std::lock_guard hold(mutex_);
    if (!running_) return {};
    // Samples start at -7.0, so any that the callback leaves unwritten stand out.
    std::vector<float> buffer(frames * running_config_.channels, -7.0f);
    render_output(*running_target_, buffer.data(), buffer.size());
    ++callbacks_;
    return buffer;
  }
  // A raw buffer of any size, for partial frames.
  bool pull_into(std::vector<float>& buffer) {
    std::lock_guard hold(mutex_);
    if (!running_) return false;
    // The buffer size need not be a multiple of the channel count.
    render_output(*running_target_, buffer.data(), buffer.size());
    ++callbacks_;
    return true;
  }
  // The audio system reports an error on the running stream.
  void raise_error() {
    std::lock_guard hold(mutex_);
    // Without a running stream the error is dropped.
    if (running_errors_) running_errors_->fetch_add(1);
  }
  bool running() {
    std::lock_guard hold(mutex_);
    return running_;
  }
  std::uint16_t running_channels() {
    std::lock_guard hold(mutex_);
    return running_config_.channels;
  }
  std::size_t streams_built() {
    std::lock_guard hold(mutex_);
    return built_;
  }
  std::uint64_t callbacks() {
    std::lock_guard hold(mutex_);
    return callbacks_;
  }
  // Entry fill of the ring at each paced callback, for the benchmarks.
  std::vector<std::size_t> take_fill_samples() {
    std::lock_guard hold(mutex_);
    // Hands back the collected samples and leaves the list empty.
    return std::exchange(fills_, {});
  }
  std::vector<std::chrono::steady_clock::time_point> take_callback_times() {
    std::lock_guard hold(mutex_);
    return std::exchange(times_, {});
  }
  // Checked by the pacer, which reserves room for 20,000 callbacks at its start and stops
  // collecting when that room is used.
  bool record_timing = false;

 private:
  friend class Stream;
  // Runs under the mutex, so a paced thread started here waits for the lock before its first
  // render.
  void begin(Stream* stream, const StreamConfig& config, RenderTarget* target, std::atomic<std::uint64_t>* errors) {
    std::unique_lock hold(mutex_);
    running_ = true;
    running_stream_ = stream;
    running_config_ = config;
    running_target_ = target;
    running_errors_ = errors;
    if (paced) {
      pacer_stop_ = false;
      pacer_ = std::thread([this] { pace(); });
    }
  }
  void end(Stream* stream) {
    std::thread pacer;
    {
      std::lock_guard hold(mutex_);
      // A stream that is not the running one, such as one never started, ends nothing.
      if (running_stream_ != stream) return;
      pacer_stop_ = true;
      pacer = std::move(pacer_);
    }
    // The pacer is woken and joined outside the lock, since it needs the mutex to leave its wait.
    wake_.notify_all();
    if (pacer.joinable()) pacer.join();
    std::lock_guard hold(mutex_);
    running_ = false;
    running_stream_ = nullptr;
    running_target_ = nullptr;
    running_errors_ = nullptr;
  }
  // Unlike end, it leaves the registration in place. The destructor calls it, so no pacer outlives
  // the backend.
  void stop_pacer() {
    std::thread pacer;
    {
      std::lock_guard hold(mutex_);
      pacer_stop_ = true;
      pacer = std::move(pacer_);
    }
    wake_.notify_all();
    if (pacer.joinable()) pacer.join();
  }
  void pace() {
    using namespace std::chrono;
    // 256 frames at 48,000 Hz last 5,333,333 ns.
    const auto period = nanoseconds(5'333'333);
    auto next = steady_clock::now();
    std::vector<float> buffer;
    std::unique_lock hold(mutex_);
    buffer.resize(kStreamBufferFrames * running_config_.channels);
    if (record_timing) {
      fills_.reserve(20000);
      times_.reserve(20000);
    }
    while (!pacer_stop_) {
      // Each deadline steps from the previous deadline, not from the wake-up time, so late
      // wake-ups do not add up into drift.
      next += period;
      // The mutex is free only during this wait, which is when pull and the other accessors can
      // run.
      wake_.wait_until(hold, next, [this] { return pacer_stop_; });
      if (pacer_stop_) break;
      if (record_timing && fills_.size() < fills_.capacity()) {
        // The ring fill is sampled before this callback drains it.
        fills_.push_back(running_target_->ring->read_available());
        times_.push_back(steady_clock::now());
      }
      render_output(*running_target_, buffer.data(), buffer.size());
      ++callbacks_;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool running_ = false;
  Stream* running_stream_ = nullptr;
  StreamConfig running_config_{};
  RenderTarget* running_target_ = nullptr;
  std::atomic<std::uint64_t>* running_errors_ = nullptr;
  std::size_t built_ = 0;
  std::uint64_t callbacks_ = 0;
  std::thread pacer_;
  bool pacer_stop_ = false;
  std::vector<std::size_t> fills_;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

class FakeOutputBackend::Stream : public OutputStream {
 public:
  Stream(FakeOutputBackend& owner, StreamConfig config, RenderTarget* target, std::atomic<std::uint64_t>* errors)
      : owner_(owner), config_(config), target_(target), errors_(errors) {}
  // Unregisters the stream if it is the running one.
  ~Stream() override { owner_.end(this); }
  // When start fails, nothing is registered and no pacer starts.
  Status start() override {
    if (owner_.start_fails) return fail("cannot start");
    owner_.begin(this, config_, target_, errors_);
    return {};
  }

 private:
  FakeOutputBackend& owner_;
  StreamConfig config_;
  RenderTarget* target_;
  std::atomic<std::uint64_t>* errors_;
};

// The device id is ignored, and only a successful build is counted.
inline Result<std::unique_ptr<OutputStream>> FakeOutputBackend::build_stream(DeviceId, const StreamConfig& config,
                                                                            RenderTarget* target,
                                                                            std::atomic<std::uint64_t>* errors) {
  {
    std::lock_guard hold(mutex_);
    if (build_fails) return fail("cannot build");
    ++built_;
  }
  return std::unique_ptr<OutputStream>(std::make_unique<Stream>(*this, config, target, errors));
}

// One four-channel device named "Fake 4".
inline std::shared_ptr<FakeOutputBackend> four_channel_backend() {
  return std::make_shared<FakeOutputBackend>(std::vector<FakeDevice>{{"Fake 4", std::vector{float_range(4)}}});
}

}  // namespace halvane_lib::engine::testing
