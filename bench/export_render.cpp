// End-to-end offline render of a generated 10-minute set (five 2-minute WAV tracks back to back), as a
// multiple of real time, with the process's peak memory. Target: at least 50 times real time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "export/destination.hpp"
#include "export/render.hpp"

namespace {

using namespace halvane_lib;
using namespace halvane_lib::export_;
namespace fs = std::filesystem;

// Builds five 120 s stereo 16-bit 44.1 kHz WAV files with sox. Item i refers to track_id "i" and
// starts at 120*i s, so the items tile 0 to 600 s without gaps.
struct GeneratedSet {
  fs::path dir;
  std::vector<std::string> paths;
  workspace::Project project;
  GeneratedSet() {
    char name[] = "/tmp/hv-bench-render-XXXXXX";
    dir = ::mkdtemp(name);
    // A static copy lets the captureless atexit lambda find the directory.
    static fs::path remove_at_exit = dir;
    std::atexit([] { fs::remove_all(remove_at_exit); });
    for (int i = 0; i < 5; ++i) {
      fs::path path = dir / ("track" + std::to_string(i) + ".wav");
      std::string command = "sox -q -n -r 44100 -c 2 -b 16 '" + path.string() + "' synth 120 sine " +
                            std::to_string(220 + 55 * i) + " sine " + std::to_string(330 + 55 * i) + " vol 0.5";
      // Aborts if sox fails, because no render can run without the files.
      if (std::system(command.c_str()) != 0) std::abort();
      paths.push_back(path.string());
      workspace::SetItem item;
      item.track_id = std::to_string(i);
      item.start_sec = 120.0 * i;
      item.duration_sec = 120.0;
      project.items.push_back(item);
    }
  }
};

const GeneratedSet& generated() {
  // Heap-allocated and never deleted, so the set is built on the first call and never destroyed.
  // Its directory goes through the atexit handler.
  static GeneratedSet* set = new GeneratedSet();
  return *set;
}

void BM_RenderTenMinuteSet(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const GeneratedSet& set = generated();
  // Parses the id as an index, so "3" maps to paths[3]. A non-numeric id makes stoi throw, and an
  // out-of-range one makes at() throw.
  TrackLookup lookup = [&set](std::string_view id) -> Result<std::string> {
    return set.paths.at(static_cast<std::size_t>(std::stoi(std::string(id))));
  };
  double seconds = 0;
  for (auto _ : state) {
    fs::remove(set.dir / "set.wav");
    auto destination = Destination::create(set.dir / "set.wav", 600ull * rate * 6);
    Poisonable<JobStatus> job;
    std::atomic<bool> cancel{false};
    auto start = std::chrono::steady_clock::now();
    auto frames = render_with_lookup(lookup, set.project, *destination, rate, job, cancel);
    // Only the render call is timed; seconds adds up across iterations.
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!frames) state.SkipWithError(frames.error().c_str());
  }
  struct rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // 600 s of audio per iteration divided by the total render time: one iteration taking 10 s gives
  // 60.
  state.counters["x_real_time"] = 600.0 * static_cast<double>(state.iterations()) / seconds;
  // ru_maxrss is the process's lifetime peak in kilobytes on Linux, so dividing by 1024 gives MiB.
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_RenderTenMinuteSet)->Arg(44'100)->Arg(48'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
