// The recorder's writer: how fast it drains a full ring, and what a one-second checkpoint costs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "export/destination.hpp"
#include "export/recorder.hpp"
#include "export/wav_writer.hpp"

namespace {

using namespace halvane_lib;
using namespace halvane_lib::export_;
namespace fs = std::filesystem;

// Made once, on the first call, through a static local. A second static copy of the path lets the
// captureless atexit lambda remove the directory when the process exits.
fs::path bench_dir() {
  static fs::path dir = [] {
    char name[] = "/tmp/hv-bench-export-XXXXXX";
    fs::path made = ::mkdtemp(name);
    static fs::path remove_at_exit = made;
    std::atexit([] { fs::remove_all(remove_at_exit); });
    return made;
  }();
  return dir;
}

// A ring filled to the brim while the writer is held back, then drained: frames per second of the writer.
void BM_WriterDrainsAFullRing(benchmark::State& state) {
  std::uint64_t frames = 0;
  for (auto _ : state) {
    // Removing the old output, building the recorder and filling the ring all stay outside the
    // timed region.
    state.PauseTiming();
    fs::remove(bench_dir() / "take.wav");
    auto status = std::make_shared<Poisonable<RecordingStatus>>();
    std::function<void()> body;
    RecorderSeams seams;
    // Instead of starting a thread, the seam stores the writer body, so the body runs
    // synchronously on this thread under the timer.
    seams.start_thread = [&body](std::function<void()> run) {
      body = std::move(run);
      return true;
    };
    auto destination = Destination::create(bench_dir() / "take.wav", 17'280'000);
    auto recorder = Recorder::create(std::move(*destination), status, seams);
    for (std::size_t i = 0; i < kRecorderRingFrames; ++i) {
      float v = static_cast<float>(std::sin(static_cast<double>(i) * 0.01));
      recorder->ring->try_push(RecordedFrame{v, -v});
    }
    // Stop is requested while timing is paused, so the timed region holds only the body's own
    // work.
    recorder->request_stop();
    state.ResumeTiming();
    body();  // the writer body on this thread: drain, finalize, publish
    frames += kRecorderRingFrames;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(frames));
}
BENCHMARK(BM_WriterDrainsAFullRing)->Unit(benchmark::kMillisecond);

// 60 checkpoints, one per second of recorded audio; median, 99th percentile and maximum in microseconds.
void BM_CheckpointDuration(benchmark::State& state) {
  std::vector<double> micros;
  for (auto _ : state) {
    fs::remove(bench_dir() / "checkpoints.wav");
    auto destination = Destination::create(bench_dir() / "checkpoints.wav", 60 * 288'000);
    auto file = destination->take_file();
    // Duplicates the descriptor to the lowest free number of 3 or above, with close-on-exec,
    // before the file is moved into the writer. This copy is what checkpoint receives, and it is
    // closed after finalize.
    int sync_fd = ::fcntl(file->fd(), F_DUPFD_CLOEXEC, 3);
    auto writer = WavWriter::start(std::move(*file), 48'000);
    // Each outer step writes 48,000 two-sample frames, one second at the rate given to start, and
    // then times only the checkpoint.
    for (int second = 0; second < 60; ++second) {
      for (int i = 0; i < 48'000; ++i) {
        (void)writer->write_sample(float_to_24bit(static_cast<float>(i % 100) / 100.0f));
        (void)writer->write_sample(0);
      }
      auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(writer->checkpoint(sync_fd));
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    (void)writer->finalize();
    ::close(sync_fd);
  }
  std::sort(micros.begin(), micros.end());
  // Picks index floor(q*n), capped at n-1. With 60 samples, at(0.5) is index 30 and at(0.99) is
  // index 59, which is also the maximum.
  auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))]; };
  state.counters["median_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.back();
}
BENCHMARK(BM_CheckpointDuration)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
