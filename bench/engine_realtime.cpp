// The engine against a device that takes 256 frames every 5.333 ms, for 60 s per run: the period of the
// engine's passes, the smallest fill of the output ring when a callback starts (0 means the device
// heard an underrun), and how evenly the callbacks came; once on an idle machine and once with every
// other core busy.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "engine/engine_thread.hpp"
#include "engine/fake_output_backend.hpp"

using namespace halvane_lib;
using namespace halvane_lib::engine;
using namespace std::chrono;

namespace {

// Each benchmark iteration drives the engine for this much wall-clock time.
constexpr auto kRun = seconds(60);

// Both channels carry the same sine at amplitude 0.1 for exactly ten seconds. At 44,100 Hz that is
// 441,000 frames, which matches the loop end set on each lane below.
media::DecodedTrack sine(double hz, std::uint32_t rate) {
  media::DecodedTrack track;
  const std::size_t frames = rate * 10;
  track.analysis.sample_rate = rate;
  track.analysis.duration_sec = 10.0;
  track.frames.resize(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    track.frames[2 * i] = track.frames[2 * i + 1] =
        static_cast<float>(0.1 * std::sin(2 * std::numbers::pi * hz * i / rate));
  }
  return track;
}

// Takes the values by copy so sorting leaves the caller's vector alone. It picks index
// floor(p*(n-1)): with 101 values, p=0.99 gives index 99 and p=1.0 gives the maximum. An empty
// input gives 0.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

void BM_EngineOnPacedDevice(benchmark::State& state) {
  const bool load_other_cores = state.range(0) != 0;
  for (auto _ : state) {
    auto fake = std::make_shared<testing::FakeOutputBackend>(std::vector<testing::FakeDevice>{
        {"Paced", std::vector{testing::float_range(4)}}});
    fake->paced = true;
    fake->record_timing = true;
    auto status = std::make_shared<Poisonable<AudioStatus>>();
    auto [sender, receiver] = make_command_queue();
    EngineSeams seams;
    seams.backend = fake;
    EngineLoop loop(std::move(receiver), status, seams);
    EngineParts& parts = loop.parts();
    (void)apply_audio_request(request::Start{0}, parts);
    // Every lane gets its own tone (110 Hz times slot+1), loops over its whole ten seconds and
    // plays, so all kLaneCount lanes mix for the entire run.
    for (std::size_t slot = 0; slot < kLaneCount; ++slot) {
      (void)load_lane(parts.mixer.lanes, slot, std::string(64, 'a'), sine(110.0 * (slot + 1), 44100));
      parts.mixer.lanes[slot].loop_frames = std::pair{0.0, 441000.0};
      parts.mixer.lanes[slot].playing = true;
    }

    std::atomic<bool> stop_load{false};
    std::vector<std::thread> burners;
    if (load_other_cores) {
      // Starts one spinning thread per core except one. hardware_concurrency may report 0, and the
      // max with 1 keeps the subtraction from wrapping; 8 cores give 7 burners.
      const unsigned others = std::max(1u, std::thread::hardware_concurrency()) - 1;
      for (unsigned i = 0; i < others; ++i) {
        burners.emplace_back([&] {
          // volatile stops the busy arithmetic from being optimised away. The relaxed load is
          // enough because only the stop flag is shared.
          volatile double x = 1;
          while (!stop_load.load(std::memory_order_relaxed)) x = x * 1.0000001 + 1e-9;
        });
      }
    }

    std::vector<double> periods;
    // Reserves for periods of at least 500 µs: 60 s / 500 µs = 120,000 entries.
    periods.reserve(kRun / microseconds(500));
    const auto end = steady_clock::now() + kRun;
    auto previous = steady_clock::now();
    // Each recorded period runs from one timestamp to the next, so it covers the pass, kPassSleep
    // and any oversleep.
    while (previous < end) {
      loop.pass();
      std::this_thread::sleep_for(kPassSleep);
      const auto now = steady_clock::now();
      periods.push_back(duration<double, std::micro>(now - previous).count());
      previous = now;
    }
    // The burners must be joined before this iteration ends, because their lambdas hold a
    // reference to the local stop_load.
    loop.release_all();
    stop_load = true;
    for (auto& t : burners) t.join();

    const auto fills = fake->take_fill_samples();
    const auto times = fake->take_callback_times();
    std::vector<double> intervals;
    for (std::size_t i = 1; i < times.size(); ++i) {
      intervals.push_back(duration<double, std::micro>(times[i] - times[i - 1]).count());
    }
    std::vector<double> jitter;
    for (double interval : intervals) jitter.push_back(std::fabs(interval - 5333.333));

    state.counters["pass_us_p50"] = percentile(periods, 0.50);
    state.counters["pass_us_p99"] = percentile(periods, 0.99);
    state.counters["pass_us_max"] = percentile(periods, 1.0);
    // If there are no fill samples, the counter reports 0, the same value as an underrun.
    state.counters["ring_fill_min"] =
        fills.empty() ? 0 : static_cast<double>(*std::min_element(fills.begin(), fills.end()));
    state.counters["callback_jitter_us_p99"] = percentile(jitter, 0.99);
    state.counters["callback_jitter_us_max"] = percentile(jitter, 1.0);
    state.counters["underruns"] = static_cast<double>(parts.signals->underrun_counter.load());
  }
}

}  // namespace

// A single iteration already lasts 60 s. Arg 0 runs on an idle machine and arg 1 with the other
// cores loaded.
BENCHMARK(BM_EngineOnPacedDevice)->ArgName("other_cores_loaded")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
