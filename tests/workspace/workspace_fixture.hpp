/*
 * Test helpers for workspace tests. TempDir makes a unique directory under /tmp and removes it,
 * with everything in it, when destroyed. RawDb opens a second SQLite connection to a workspace
 * file so a test can read or change tables beside the workspace's own connection. CommandApp
 * builds an App that holds one WorkspaceState and a FakeDialogs, runs the workspace, import and
 * relink handlers, and waits for their reply. Picker answers must be pushed before the command
 * that opens the picker runs. Helpers report problems through ADD_FAILURE, so the test keeps
 * running and shows the cause.
 */
#pragma once
// Temporary workspaces, raw access to their database, small files, and command calls with fake dialogs.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "common/json.hpp"
#include "common/sha256.hpp"
#include "lib/frame/command_frame.hpp"
#include "workspace/track_library.hpp"
#include "workspace/workspace.hpp"
#include "workspace/workspace_commands.hpp"
#include "workspace/workspace_state.hpp"

namespace halvane_test {

namespace fs = std::filesystem;
using halvane_lib::Json;

class TempDir {
 public:
  TempDir() {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array and not a
    // literal; path_ copies the result before the array goes out of scope.
    char name[] = "/tmp/hv-workspace-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // Copying is deleted so two objects never remove the same directory.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline std::string read_file(const fs::path& path) {
  // Binary mode returns the bytes unchanged, and a missing file yields an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  // Missing parent directories are created first, and trunc replaces any earlier content.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Moves a file's modification time without changing its bytes.
inline void touch(const fs::path& path, std::chrono::seconds later = std::chrono::seconds(7)) {
  // The current time is read and written back shifted, seven seconds later by default, which is
  // well past coarse filesystem timestamp resolution.
  fs::last_write_time(path, fs::last_write_time(path) + later);
}

// A second connection to a workspace file, for looking at tables from outside.
class RawDb {
 public:
  explicit RawDb(const fs::path& file) {
    // With OPEN_CREATE, a wrong path creates a new empty database instead of failing.
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << file;
    }
    // The connection waits up to 5000 ms for locks held by other connections instead of returning
    // SQLITE_BUSY at once.
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDb() { sqlite3_close_v2(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  // Every row of a query as text cells joined by '|', rows joined by '\n'; NULL shows as "<null>".
  std::string rows(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db_) << " in " << sql;
      return {};
    }
    std::string out;
    // The loop stops at the first step result that is not SQLITE_ROW, whether that result is done
    // or an error.
    while (sqlite3_step(statement) == SQLITE_ROW) {
      if (!out.empty()) out += '\n';
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        if (i) out += '|';
        // Numbers are converted to text, so a row (1, NULL, 'x') becomes "1|<null>|x".
        const unsigned char* text = sqlite3_column_text(statement, i);
        out += text ? reinterpret_cast<const char*>(text) : "<null>";
      }
    }
    sqlite3_finalize(statement);
    return out;
  }
  void exec(const std::string& sql) {
    char* message = nullptr;
    // sqlite3_exec can run several statements separated by semicolons; SQLite allocates the
    // message, and sqlite3_free accepts null.
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      ADD_FAILURE() << (message ? message : "?") << " in " << sql;
    }
    sqlite3_free(message);
  }

 private:
  sqlite3* db_ = nullptr;
};

// On failure the test is marked failed and null is returned, so the caller decides whether to
// stop.
inline std::shared_ptr<halvane_lib::workspace::Workspace> open_workspace(const fs::path& directory) {
  auto opened = halvane_lib::workspace::Workspace::open(directory);
  if (!opened) {
    ADD_FAILURE() << opened.error();
    return nullptr;
  }
  return *opened;
}

// The analysis value the media side would store: only the members the workspace reads matter here.
inline Json analysis_value(double duration_sec, const std::string& source_hash = std::string(64, 'a')) {
  // The default sourceHash is 64 characters, the length of a hex SHA-256 digest; every other
  // member is fixed.
  return Json{{"schemaVersion", 1},
              {"durationSec", duration_sec},
              {"sampleRate", 48000},
              {"channels", 2},
              {"bpm", 120.0},
              {"bpmConfidence", 0.5},
              {"key", "8A"},
              {"keyConfidence", 0.1},
              {"beatOffsetSec", 0.0},
              {"peak", 0.5},
              {"rms", 0.25},
              {"waveform", Json::array({0.1, 0.2})},
              {"sourceHash", source_hash},
              {"corrected", false}};
}

// Scripted native pickers: each call takes the next answer; a gate can hold a call until released.
class FakeDialogs : public halvane_lib::Dialogs {
 public:
  // Every access to the queue and the filter takes the mutex, because pickers may be called from
  // another thread than the one pushing answers.
  void push(halvane_lib::DialogChoice choice) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(choice));
  }
  void push_path(const fs::path& path) { push({halvane_lib::DialogChoice::Kind::path, path}); }
  void push_dismissed() { push({halvane_lib::DialogChoice::Kind::dismissed, {}}); }
  void push_not_a_path() { push({halvane_lib::DialogChoice::Kind::not_a_path, {}}); }

  halvane_lib::DialogChoice choose_folder() override { return next(); }
  // The filter is kept so a test can check which file types the command asked for.
  halvane_lib::DialogChoice open_file(const halvane_lib::FileFilter& filter) override {
    {
      std::lock_guard lock(mutex_);
      last_filter_ = filter;
    }
    return next();
  }
  halvane_lib::DialogChoice save_file(const halvane_lib::FileFilter&, const std::string&) override { return next(); }

  halvane_lib::FileFilter last_filter() {
    std::lock_guard lock(mutex_);
    return last_filter_;
  }

 private:
  halvane_lib::DialogChoice next() {
    std::lock_guard lock(mutex_);
    // An empty queue answers as dismissed, so a test that queues nothing sees the picker
    // cancelled.
    if (answers_.empty()) return {halvane_lib::DialogChoice::Kind::dismissed, {}};
    auto choice = std::move(answers_.front());
    answers_.pop_front();
    return choice;
  }
  std::mutex mutex_;
  std::deque<halvane_lib::DialogChoice> answers_;
  halvane_lib::FileFilter last_filter_;
};

// An application holding only the workspace state, as the three commands need it.
struct CommandApp {
  // The failure text fills open_failure, so a test can present a workspace that failed to open;
  // the workspace pointer may be null.
  explicit CommandApp(std::shared_ptr<halvane_lib::workspace::Workspace> workspace, std::string failure = {}) {
    app = std::make_shared<halvane_lib::App>();
    dialogs = std::make_shared<FakeDialogs>();
    app->dialogs = dialogs;
    auto state = std::make_shared<halvane_lib::WorkspaceState>();
    state->workspace = std::move(workspace);
    state->open_failure = std::move(failure);
    app->states.manage(state);
  }

  using Handler = void (*)(halvane_lib::CommandCall);

  std::future<halvane_lib::Answer> start(Handler handler, const std::string& name, const std::string& args) {
    // The promise is shared because the Reply callback holds its own copy and may run after start
    // returns.
    auto promise = std::make_shared<std::promise<halvane_lib::Answer>>();
    auto future = promise->get_future();
    auto parsed = halvane_lib::parse_json_strict(args);
    // Bad arguments are reported, and the handler still runs with an empty object.
    if (!parsed) ADD_FAILURE() << "bad test arguments: " << parsed.error();
    // The second argument is a message chosen by command name; any name other than
    // studio_workspace or studio_import gets the relink message.
    halvane_lib::Reply reply([promise](halvane_lib::Answer a) { promise->set_value(std::move(a)); },
                             name == "studio_workspace" ? "Project worker failed."
                             : name == "studio_import"  ? "Import worker failed."
                                                        : "Relink worker failed.");
    handler(halvane_lib::CommandCall(name, parsed.value_or(Json::object()), app, reply));
    return future;
  }

  halvane_lib::Answer call(Handler handler, const std::string& name, const std::string& args) {
    auto future = start(handler, name, args);
    // A handler that never replies becomes a failed Answer after 60 seconds instead of blocking
    // the test.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      return halvane_lib::fail("no answer within 60 s");
    }
    return future.get();
  }

  halvane_lib::Answer workspace(const Json& request) {
    // The request is wrapped as {"request": request} before it is serialized.
    return call(halvane_lib::studio_workspace, "studio_workspace", halvane_lib::write_json(Json{{"request", request}}));
  }
  halvane_lib::Answer import() { return call(halvane_lib::studio_import, "studio_import", "{}"); }
  halvane_lib::Answer relink(const std::string& id) {
    return call(halvane_lib::studio_relink, "studio_relink", halvane_lib::write_json(Json{{"id", id}}));
  }

  std::shared_ptr<halvane_lib::App> app;
  std::shared_ptr<FakeDialogs> dialogs;
};

inline std::string answer_text(const halvane_lib::Answer& answer) {
  // Success prints the answer as JSON, and failure prints "error: " followed by the message.
  return answer ? halvane_lib::write_json(*answer) : "error: " + answer.error();
}

}  // namespace halvane_test
