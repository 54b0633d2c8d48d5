// The cost of the cache's round trips: every set pays two full flushes, every get one read and parse.
#include "cache/cache_store.hpp"

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

using namespace halvane_lib;
using namespace halvane_lib::cache;

// mkdtemp turns the trailing X's of the local buffer into a unique name and creates that
// directory. The returned cache directory is a child that does not exist yet, so cleanup removes
// parent_path() to delete both.
std::filesystem::path bench_directory() {
  char name[] = "/tmp/hv-bench-cache-XXXXXX";
  return std::filesystem::path(::mkdtemp(name)) / "records-v1";
}

Json value_of_size(std::size_t bytes) { return Json{{"payload", std::string(bytes, 'p')}}; }

void CacheSet(benchmark::State& state) {
  auto directory = bench_directory();
  Json value = value_of_size(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(run(directory, Set{"bench", value}));
  std::filesystem::remove_all(directory.parent_path());
}
BENCHMARK(CacheSet)->Arg(1 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void CacheGet(benchmark::State& state) {
  auto directory = bench_directory();
  // The record is stored once, untimed, so every timed Get reads the same record of range(0)
  // payload bytes.
  run(directory, Set{"bench", value_of_size(static_cast<std::size_t>(state.range(0)))});
  for (auto _ : state) benchmark::DoNotOptimize(run(directory, Get{"bench"}));
  std::filesystem::remove_all(directory.parent_path());
}
BENCHMARK(CacheGet)->Arg(1 << 10)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

void CacheKeys(benchmark::State& state) {
  auto directory = bench_directory();
  // Setup is untimed: 1000 distinct keys, "key-0" to "key-999", each holding its own index as the
  // value.
  for (int i = 0; i < state.range(0); ++i) run(directory, Set{"key-" + std::to_string(i), i});
  for (auto _ : state) benchmark::DoNotOptimize(run(directory, Keys{}));
  std::filesystem::remove_all(directory.parent_path());
}
BENCHMARK(CacheKeys)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
