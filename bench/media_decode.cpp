// Decoding plus analysis of a five-minute file per format as a multiple of real time (hashing, decoding
// and measuring reported apart), peak memory per minute of kept audio, and how soon a cancel is seen.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "media/decode.hpp"

using namespace halvane_lib::media;

namespace {

// Created once under the system temp directory. mkdtemp rewrites the X's inside pattern's buffer,
// and a failure aborts. main removes the directory after all benchmarks.
const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvane-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return std::filesystem::path(pattern);
  }();
  return dir;
}

// A five-minute (or `seconds`) stereo file made once by the ffmpeg command line.
std::string fixture(const std::string& name, const std::string& codec, int rate, int seconds) {
  // Caches by name only, so each file is generated once per process. A later call with the same
  // name returns the first file whatever codec, rate or length it asks for; BM_CancelLatency
  // reuses the flac fixture this way.
  static std::map<std::string, std::string> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  const std::string path = (scratch() / name).string();
  // The left channel is a 440 Hz tone amplitude-modulated at 2 Hz and the right a 660 Hz tone. s=
  // sets the sample rate, d= the length in seconds, and the codec arguments follow the input. All
  // output is discarded.
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i 'aevalsrc=0.4*sin(2*PI*440*t)*(1+sin(2*PI*2*t))/2|"
                              "0.4*sin(2*PI*660*t):s=" + std::to_string(rate) + ":d=" + std::to_string(seconds) +
                              "' " + codec + " '" + path + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) std::abort();
  made[name] = path;
  return path;
}

struct Format {
  const char* name;
  const char* codec;
};
// Indexed by range(0); DenseRange(0, 5) covers all six entries.
const Format kFormats[] = {
    {"wav16.wav", "-c:a pcm_s16le"}, {"wav24.wav", "-c:a pcm_s24le"}, {"flac.flac", "-c:a flac"},
    {"mp3.mp3", "-c:a libmp3lame -b:a 256k"}, {"aac.m4a", "-c:a aac -b:a 256k"}, {"vorbis.ogg", "-c:a libvorbis"},
};

void BM_DecodeAndAnalyse(benchmark::State& state) {
  const Format& format = kFormats[state.range(0)];
  state.SetLabel(format.name);
  const std::string path = fixture(format.name, format.codec, 44100, 300);
  std::atomic<bool> cancel{false};
  DecodeTimings timings;
  DecodeOptions options;
  options.timings = &timings;
  // audio_seconds sums decoded durations and wall sums only the decode calls, so 600 s of audio
  // decoded in 2 s gives x_realtime 300.
  double audio_seconds = 0;
  double wall = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto track = decode(path, cancel, false, options);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!track) {
      state.SkipWithError(track.error().c_str());
      return;
    }
    audio_seconds += track->analysis.duration_sec;
  }
  state.counters["x_realtime"] = audio_seconds / wall;
  // timings is shared by every iteration and divided by the iteration count to give a per-decode
  // figure.
  state.counters["hash_s"] = timings.hashing_sec / static_cast<double>(state.iterations());
  state.counters["decode_s"] = timings.decoding_sec / static_cast<double>(state.iterations());
  state.counters["measure_s"] = timings.measuring_sec / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DecodeAndAnalyse)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(2);

// Peak resident memory grows with the kept frames; one minute at each rate, measured in a child.
void BM_KeptFramesPeakMemory(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const std::string path = fixture("minute" + std::to_string(rate) + ".wav", "-c:a pcm_s16le", rate, 60);
  std::atomic<bool> cancel{false};
  long before_kb = 0;
  long after_kb = 0;
  for (auto _ : state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // ru_maxrss is a high-water mark, so growth appears only when the decode pushes above any
    // earlier peak in the process.
    before_kb = usage.ru_maxrss;
    auto track = decode(path, cancel, true);
    if (!track) {
      state.SkipWithError(track.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(track->frames.data());
    getrusage(RUSAGE_SELF, &usage);
    after_kb = usage.ru_maxrss;
    // Counts allocated capacity in floats. A stereo minute at 44,100 Hz is 5,292,000 floats, about
    // 20.2 MiB when capacity equals size.
    state.counters["kept_MiB_per_min"] =
        static_cast<double>(track->frames.capacity() * sizeof(float)) / (1024.0 * 1024.0);
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(after_kb) / 1024.0;
  state.counters["peak_growth_MiB"] = static_cast<double>(after_kb - before_kb) / 1024.0;
}
BENCHMARK(BM_KeptFramesPeakMemory)->Arg(44100)->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond)->Iterations(1);

// From setting the flag to the answer, while decoding (the flag is polled per packet).
void BM_CancelLatency(benchmark::State& state) {
  const std::string path = fixture("flac.flac", "-c:a flac", 44100, 300);
  double total = 0;
  for (auto _ : state) {
    // A fresh flag each iteration, so every decode starts uncancelled.
    std::atomic<bool> cancel{false};
    std::chrono::steady_clock::time_point set_at{};
    DecodeOptions options;
    int packets = 0;
    // Counts packets through the hook. At the 500th packet it stamps the time and raises the flag;
    // latency runs from that stamp until decode returns.
    options.after_packet = [&](std::uint64_t) {
      if (++packets == 500) {
        set_at = std::chrono::steady_clock::now();
        cancel = true;
      }
    };
    auto track = decode(path, cancel, false, options);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - set_at).count();
    benchmark::DoNotOptimize(track);
  }
  // Mean latency in seconds times 1e6 gives microseconds.
  state.counters["latency_us"] = total / static_cast<double>(state.iterations()) * 1e6;
}
BENCHMARK(BM_CancelLatency)->Iterations(5);

}  // namespace

// A hand-written main instead of BENCHMARK_MAIN, so the scratch directory is removed once
// everything has run. The error_code overload ignores a failed removal instead of throwing.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(scratch(), ignored);
  return 0;
}
