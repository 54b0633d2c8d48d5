#pragma once
// The workspace: the one SQLite file holding the track library and the revisions of the current set,
// opened once at start-up and shared by every command behind a single poisonable lock.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/poisonable.hpp"
#include "common/result.hpp"
#include "workspace/project.hpp"
#include "workspace/sqlite.hpp"

namespace halvane_lib::workspace {

inline constexpr const char* kDatabaseUnavailable =
    "Local project database unavailable. Check disk space and restart; recovery history is preserved.";
inline constexpr const char* kStorageBusy = "Project storage busy.";
inline constexpr const char* kSourceChanged = "Source audio changed. Reimport and analyze the track before using it.";
inline constexpr const char* kSourceChangedMark = "Source changed. Reimport and analyze the track.";

inline constexpr const char* kDatabaseFile = "workspace.sqlite3";
inline constexpr const char* kPreviousFile = "workspace.previous.sqlite3";
inline constexpr const char* kPendingFile = "workspace.backup.pending.sqlite3";

// Whatever the database layer reported, the page is shown the one storage message.
std::string db_error(const sql::Failure& failure);

// Where the start-up backup can be interrupted; tests end a forked child at these points.
enum class BackupPoint { after_step, before_rename };

struct OpenOptions {
  std::function<void(BackupPoint)> at_backup_point;
  std::chrono::milliseconds backup_pause{20};
  // A backup whose source stays busy gives up after this long with the storage message.
  std::chrono::milliseconds busy_budget{5000};
};

// A track's file as a lookup found it usable: the stored path and the fingerprint it had then.
struct TrackFile {
  std::string path;
  std::string fingerprint;
};

// A stored analysis and the fingerprint of the row when it was read.
struct StoredAnalysis {
  std::string analysis;
  std::string fingerprint;
};

class Workspace {
 public:
  static Result<std::shared_ptr<Workspace>> open(const std::filesystem::path& directory);
  static Result<std::shared_ptr<Workspace>> open(const std::filesystem::path& directory, const OpenOptions& options);

  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  // The newest revision as a `SavedProject` value {project, revision}.
  Result<Json> load();
  // Appends revision `expected` + 1 if `expected` is still the newest; answers its `SavedProject`.
  Result<Json> save(std::int64_t expected, Project project);

  // The stored path of a usable track, or one of the track-unusable messages. A changed fingerprint
  // discards the stored analysis and marks the row before answering.
  Result<std::string> track_path(std::string_view id);
  // The same lookup, also giving the fingerprint it checked, for callers that store results later.
  Result<TrackFile> track_file(std::string_view id);

  // Stores an analysis value (compact text, members sorted) and clears the track's error. An id that
  // names no row changes nothing and succeeds.
  Status analysis(std::string_view id, const Json& analysis);
  // As above, but only while the row still has `fingerprint` (the one seen at lookup); a row whose
  // fingerprint changed meanwhile answers kSourceChanged and keeps what it holds.
  Status analysis(std::string_view id, const Json& analysis, std::string_view fingerprint);

  // The stored analysis text of a track. Fails only with "Project storage busy."; no row, no analysis
  // or a database failure give none.
  Result<std::optional<StoredAnalysis>> stored_analysis(std::string_view id);

  // Points a track's row at another file holding the same recording; keeps the id and the analysis.
  Status relink(std::string_view id, const std::filesystem::path& chosen);

  // The connection under its lock. Every database operation holds it for its whole run.
  Poisonable<sql::Connection>& database() { return db_; }

  // Progress of the running folder import, read and written without the lock.
  std::atomic<std::uint64_t> import_count{0};
  std::atomic<bool> import_running{false};
  std::atomic<bool> import_cancel{false};

  explicit Workspace(sql::Connection connection) : db_(std::move(connection)) {}

 private:
  Poisonable<sql::Connection> db_;
};

// The lock, or "Project storage busy." once poisoned.
Result<Poisonable<sql::Connection>::Guard> lock_database(Workspace& workspace);

}  // namespace halvane_lib::workspace
