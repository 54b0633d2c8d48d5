// The track library under load: a folder import of 10,000 files in a deep tree (how long the walk takes,
// and how long the write phase holds the workspace lock), and library searches on large tables.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "lib/frame/command_frame.hpp"
#include "workspace/track_library.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_commands.hpp"
#include "workspace/workspace_state.hpp"

namespace {

using namespace halvane_lib;
using namespace halvane_lib::workspace;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Returns a new unique directory; each caller removes it itself.
fs::path bench_root() {
  char name[] = "/tmp/hv-bench-library-XXXXXX";
  return fs::path(::mkdtemp(name));
}

// 10,000 files, ten per folder, folders nested four deep.
fs::path deep_tree(const fs::path& root, int files) {
  // i/10 is the folder number, and its digits pick the levels: folder 123 (files 1230 to 1239)
  // lands in a3/b2/c1/disc. Each file holds one byte under an .mp3 name.
  const fs::path music = root / "music";
  for (int i = 0; i < files; ++i) {
    const int folder = i / 10;
    fs::path dir = music / ("a" + std::to_string(folder % 10)) / ("b" + std::to_string(folder / 10 % 10)) /
                   ("c" + std::to_string(folder / 100)) / "disc";
    fs::create_directories(dir);
    std::ofstream(dir / ("track " + std::to_string(i) + ".mp3")) << "x";
  }
  return music;
}

void ImportDeepTree(benchmark::State& state) {
  const fs::path root = bench_root();
  const fs::path music = deep_tree(root, static_cast<int>(state.range(0)));
  double walk_ms = 0, write_ms = 0;
  int runs = 0;
  for (auto _ : state) {
    // The workspace is deleted and reopened outside the timer, so each import starts from empty.
    state.PauseTiming();
    fs::remove_all(root / "ws");
    auto opened = Workspace::open(root / "ws");
    if (!opened) {
      state.SkipWithError(opened.error().c_str());
      break;
    }
    ImportOptions options;
    // on_row stamps writing at the first row, splitting the import into walk (started to writing)
    // and write (writing to finished).
    Clock::time_point started = Clock::now(), writing{};
    options.on_row = [&](std::size_t index) {
      if (index == 0) writing = Clock::now();
    };
    state.ResumeTiming();
    // Re-stamped after ResumeTiming so the walk interval excludes setup.
    started = Clock::now();
    auto imported = import_directory(**opened, music, options);
    const auto finished = Clock::now();
    if (!imported) state.SkipWithError(imported.error().c_str());
    // The lock is taken just before the first row is written.
    walk_ms += std::chrono::duration<double, std::milli>(writing - started).count();
    write_ms += std::chrono::duration<double, std::milli>(finished - writing).count();
    ++runs;
  }
  // Averaged over the runs that got past opening; the guard avoids dividing by zero when the first
  // open failed.
  if (runs) {
    state.counters["walk_ms"] = walk_ms / runs;
    state.counters["lock_held_ms"] = write_ms / runs;
  }
  fs::remove_all(root);
}
BENCHMARK(ImportDeepTree)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

struct Library {
  fs::path root;
  std::shared_ptr<App> app;
};

// A library of `rows` tracks; every tenth name holds "House", one in 10,000 holds "Zebra".
Library library_of(int rows) {
  // Opening creates the schema. The rows are then inserted straight through sqlite in a single
  // transaction rather than through import.
  Library library{bench_root(), std::make_shared<App>()};
  auto opened = Workspace::open(library.root / "ws");
  sqlite3* db = nullptr;
  sqlite3_open((library.root / "ws" / kDatabaseFile).c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  // ?1 is the id and also builds the path, ?2 fills both name and relative_path, and ?3 is the
  // shared analysis.
  sqlite3_prepare_v2(db,
                     "INSERT INTO tracks(id,path,name,source,relative_path,fingerprint,analysis) "
                     "VALUES(?1,'/music/'||?1,?2,'Crates',?2,'1:None',?3)",
                     -1, &insert, nullptr);
  const std::string analysis = write_json(Json{{"durationSec", 300.0}, {"bpm", 124.0}, {"key", "8A"},
                                               {"waveform", Json::array({0.1, 0.2, 0.3})},
                                               {"sourceHash", std::string(64, 'f')}});
  for (int i = 0; i < rows; ++i) {
    char id[65];
    // i as 64 zero-padded hex digits: 255 becomes 62 zeros followed by "ff".
    std::snprintf(id, sizeof id, "%064x", i);
    // Every row with i%10==0 contains "House". "Zebra" appears on row 7 of 10,000 and on rows 7,
    // 10007, 20007, 30007 and 40007 of 50,000; those rows are Techno, since 7%10 is not 0.
    std::string name = "Artist " + std::to_string(i % 977) + " - " + (i % 10 == 0 ? "House" : "Techno") +
                       (i % 10000 == 7 ? " Zebra" : "") + " " + std::to_string(i) + ".flac";
    sqlite3_bind_text(insert, 1, id, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    // SQLITE_STATIC is enough here because analysis outlives every step; the other two texts
    // change per row, so they are bound as copies.
    sqlite3_bind_text(insert, 3, analysis.c_str(), -1, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  // The opened workspace is registered in the app's states, which library.app carries into each
  // command call.
  auto state = std::make_shared<WorkspaceState>();
  if (opened) state->workspace = *opened;
  library.app->states.manage(state);
  return library;
}

// Sends a library request (offset 0, limit 100) through studio_workspace, then blocks on the
// future until the Reply callback sets the Answer. The promise is held by shared_ptr so the
// callback's copy keeps it alive.
Answer search(const Library& library, const std::string& query) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  Json args = {{"request", {{"operation", "library"}, {"query", query}, {"offset", 0}, {"limit", 100}}}};
  studio_workspace(CommandCall("studio_workspace", args, library.app,
                               Reply([promise](Answer a) { promise->set_value(std::move(a)); },
                                     "Project worker failed.")));
  return future.get();
}

void LibrarySearch(benchmark::State& state, const char* query) {
  const Library library = library_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto page = search(library, query);
    if (!page) state.SkipWithError(page.error().c_str());
    benchmark::DoNotOptimize(page);
  }
  fs::remove_all(library.root);
}
// "common" targets the word in every tenth name and "rare" the one in ten thousand. Both queries
// differ in case from the stored names.
BENCHMARK_CAPTURE(LibrarySearch, common, "house")->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LibrarySearch, rare, "ZEBRA")->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
