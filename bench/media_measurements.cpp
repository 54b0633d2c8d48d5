// Cost of the single measuring pass per fed frame (target: 30 ns or less on one core) and of the tempo
// estimate on the envelope of a six-hour track.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "media/signal_measurements.hpp"
#include "media/tempo.hpp"

using namespace halvane_lib::media;

// Each iteration feeds the 65,536-sample buffer as 32,768 interleaved stereo pairs. With kIsRate
// and kInvert, the counter reports elapsed time per fed frame.
static void BM_FeedFrame(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  std::vector<float> samples(1 << 16);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(0.5 * std::sin(i * 0.031));
  SignalMeasurements measurements(rate);
  std::uint64_t fed = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) measurements.feed(samples[i], samples[i + 1]);
    fed += samples.size() / 2;
  }
  // finish runs once after timing; the guard keeps 0 from being passed.
  benchmark::DoNotOptimize(measurements.finish(fed ? fed : 1));
  state.SetItemsProcessed(static_cast<std::int64_t>(fed));
  state.counters["ns_per_frame"] =
      benchmark::Counter(static_cast<double>(fed), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FeedFrame)->Arg(44100)->Arg(48000)->Arg(96000)->Arg(192000)->Unit(benchmark::kMillisecond);

static void BM_EstimateTempoSixHours(benchmark::State& state) {
  // 200 × 21,600 = 4,320,000 values, 200 per second over six hours. A 0.8 spike on every 93rd
  // value stands over a 0.1 floor with a slow ripple.
  const std::size_t n = 200 * 21600;
  std::vector<double> envelope(n);
  for (std::size_t i = 0; i < n; ++i) envelope[i] = (i % 93 == 0 ? 0.8 : 0.1) + 0.01 * std::sin(i * 0.001);
  for (auto _ : state) benchmark::DoNotOptimize(estimate_tempo(envelope));
}
BENCHMARK(BM_EstimateTempoSixHours)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
