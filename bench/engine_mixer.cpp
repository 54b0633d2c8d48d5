// How fast the mixer runs on one core, as a multiple of real time (48,000 frames per second). The engine
// needs at least 200 times real time with six lanes, so a pass stays short beside the device buffer.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

#include "engine/mixer.hpp"

using namespace halvane_lib;
using namespace halvane_lib::engine;

namespace {

media::DecodedTrack sine(double hz, std::uint32_t rate, double seconds) {
  media::DecodedTrack track;
  const auto frames = static_cast<std::size_t>(rate * seconds);
  track.analysis.sample_rate = rate;
  track.analysis.duration_sec = static_cast<double>(frames) / rate;
  track.frames.resize(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * hz * i / rate));
    track.frames[2 * i] = v;
    track.frames[2 * i + 1] = -v;
  }
  return track;
}

void BM_MixFrame(benchmark::State& state) {
  const auto lanes = static_cast<std::size_t>(state.range(0));
  const bool shaped = state.range(1) != 0;
  Mixer mixer;
  for (std::size_t slot = 0; slot < lanes; ++slot) {
    // Mixed rates, looping, so lanes never end during the run.
    const std::uint32_t rate = slot % 2 ? 44100 : 48000;
    (void)load_lane(mixer.lanes, slot, std::string(64, 'a'), sine(220.0 * (slot + 1), rate, 10.0));
    Lane& lane = mixer.lanes[slot];
    lane.playing = true;
    lane.cue = slot % 2 == 0;
    lane.loop_frames = std::pair{0.0, static_cast<double>(lane.frame_count())};
    if (shaped) {
      lane.eq_low = 1.4f;
      lane.eq_mid = 0.6f;
      lane.eq_high = 1.8f;
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(mix_frame(mixer));
  state.SetItemsProcessed(state.iterations());
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / 48000.0, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_MixFrame)->ArgNames({"lanes", "eq"})->ArgsProduct({{0, 1, 6}, {0, 1}});
BENCHMARK_MAIN();
