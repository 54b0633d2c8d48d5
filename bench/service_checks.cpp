// The plan check on its largest accepted shape: 200 catalog entries, 500 current entries, each current
// entry found by a linear search of the catalog, plus one compact serialisation for the size.
#include <benchmark/benchmark.h>

#include <string>

#include "service/request_checks.hpp"

namespace {

using namespace halvane_lib;

Json largest_plan() {
  Json catalog = Json::array();
  for (int i = 0; i < 200; ++i) {
    std::string id = std::to_string(1000 + i);
    id = std::string(64 - id.size(), 'a') + id;
    catalog.push_back({{"id", id}, {"durationSec", 300}, {"bpm", 124}, {"key", "A minor"}, {"rms", 0.2}});
  }
  Json current = Json::array();
  for (int i = 0; i < 500; ++i) {
    current.push_back({{"trackId", catalog[199 - i % 200]["id"]},
                       {"startSec", i * 10},
                       {"durationSec", 300},
                       {"locked", false},
                       {"reason", "fits the energy"}});
  }
  return Json{{"schemaVersion", 1}, {"revision", 12},   {"brief", "Warm-up into peak time"},
              {"instruction", ""},  {"totalSec", 7200}, {"catalog", catalog},
              {"current", current}};
}

void PlanCheckLargest(benchmark::State& state) {
  Json plan = largest_plan();
  for (auto _ : state) benchmark::DoNotOptimize(service::validate_plan_input(plan));
}
BENCHMARK(PlanCheckLargest)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
