// Start-up and save costs of the workspace: the opening (integrity check, backup copy in 512-page steps
// with 20 ms pauses, schema) grows with the library; a save checks every item against its analysis.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "workspace/workspace.hpp"

namespace {

using namespace halvane_lib;
using namespace halvane_lib::workspace;
namespace fs = std::filesystem;

// Returns a child, not yet created, of a fresh temp directory; cleanup removes parent_path() to
// delete both.
fs::path bench_directory() {
  char name[] = "/tmp/hv-bench-workspace-XXXXXX";
  return fs::path(::mkdtemp(name)) / "projects-v1";
}

// The same id is written as the row id and used as the SetItem track id, so the save refers to
// rows that exist.
std::string id_of(int i) {
  char id[65];
  std::snprintf(id, sizeof id, "%064x", i);
  return id;
}

// An analysis text of about `bytes` bytes, the waveform making up most of it, as analysis stores it.
std::string analysis_text(std::size_t bytes) {
  // Appends one fixed double until the serialised waveform reaches bytes. It re-serialises only
  // every 64 values, so it can overshoot by up to 63 values, and the surrounding fields add more.
  Json waveform = Json::array();
  std::string probe;
  while (probe.size() < bytes) {
    waveform.push_back(0.123456789012345);
    if (waveform.size() % 64 == 0) probe = write_json(waveform);
  }
  return write_json(Json{{"schemaVersion", 1}, {"durationSec", 600.0}, {"sampleRate", 48000}, {"channels", 2},
                         {"bpm", 124.0}, {"bpmConfidence", 0.8}, {"key", "8A"}, {"keyConfidence", 0.2},
                         {"beatOffsetSec", 0.1}, {"peak", 0.9}, {"rms", 0.2}, {"waveform", waveform},
                         {"sourceHash", std::string(64, 'f')}, {"corrected", false}});
}

// A workspace holding `tracks` analysed rows.
fs::path filled_workspace(int tracks, std::size_t analysis_bytes) {
  fs::path directory = bench_directory();
  { auto opened = Workspace::open(directory); }
  sqlite3* db = nullptr;
  sqlite3_open((directory / kDatabaseFile).c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  // ?1 supplies the id, the path suffix, the name and the relative path alike.
  sqlite3_prepare_v2(db,
                     "INSERT INTO tracks(id,path,name,source,relative_path,fingerprint,analysis) "
                     "VALUES(?1,'/music/'||?1,?1,'music',?1,'1:None',?2)",
                     -1, &insert, nullptr);
  const std::string analysis = analysis_text(analysis_bytes);
  for (int i = 0; i < tracks; ++i) {
    const std::string id = id_of(i);
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, analysis.c_str(), -1, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return directory;
}

void WorkspaceOpen(benchmark::State& state) {
  // 20,000 analysis bytes per row: 1,000 rows hold about 20 MB of analysis and 10,000 rows about
  // 200 MB.
  const fs::path directory = filled_workspace(static_cast<int>(state.range(0)), 20000);
  for (auto _ : state) {
    auto opened = Workspace::open(directory);
    if (!opened) state.SkipWithError(opened.error().c_str());
    benchmark::DoNotOptimize(opened);
  }
  fs::remove_all(directory.parent_path());
}
BENCHMARK(WorkspaceOpen)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

void WorkspaceSaveLargeSet(benchmark::State& state) {
  const int items = static_cast<int>(state.range(0));
  const fs::path directory = filled_workspace(items, 300);
  // Opened once, outside the loop, so only the save is timed.
  auto opened = Workspace::open(directory);
  if (!opened) {
    state.SkipWithError(opened.error().c_str());
    return;
  }
  Project project;
  // Items sit back to back, 8 s each, and item i refers to the row inserted with index i.
  for (int i = 0; i < items; ++i) project.items.push_back(SetItem{id_of(i), i * 8.0, 8.0, false, "blend"});
  std::int64_t revision = 0;
  for (auto _ : state) {
    // Each save gets the next revision number, counting up from 0.
    auto saved = (*opened)->save(revision, project);
    if (!saved) state.SkipWithError(saved.error().c_str());
    ++revision;
  }
  fs::remove_all(directory.parent_path());
}
BENCHMARK(WorkspaceSaveLargeSet)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
