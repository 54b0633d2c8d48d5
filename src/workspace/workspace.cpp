/*
 * Opens project storage, keeps its SQLite database and its backup copy, and reads and writes
 * project revisions. open refuses symbolic links, rejects newer or damaged databases before
 * writing anything, copies an existing database aside before applying the schema, and seeds
 * revision 0. load returns the newest revision. save checks the caller's expected revision and the
 * set's tracks, adds the next revision and prunes old ones in one transaction. Every database
 * failure reaches callers as the one message from db_error.
 */
#include "workspace/workspace.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

#include "common/durable_file.hpp"

namespace halvane_lib::workspace {

namespace {

// Every statement is idempotent, so running it on each open is harmless; user_version is set to 1
// last, after the tables exist.
constexpr const char* kSchema =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=FULL;"
    "PRAGMA foreign_keys=ON;"
    "CREATE TABLE IF NOT EXISTS tracks(id TEXT PRIMARY KEY, path TEXT NOT NULL UNIQUE, name TEXT NOT NULL, "
    "source TEXT NOT NULL, relative_path TEXT NOT NULL, fingerprint TEXT NOT NULL, analysis TEXT, error TEXT);"
    "CREATE INDEX IF NOT EXISTS track_name ON tracks(name COLLATE NOCASE, id);"
    "CREATE TABLE IF NOT EXISTS projects(revision INTEGER PRIMARY KEY, document TEXT NOT NULL, created_at TEXT "
    "NOT NULL DEFAULT(strftime('%Y-%m-%dT%H:%M:%fZ','now')));"
    "PRAGMA user_version=1;";

// Pages copied per backup step; between steps the source can be used by others.
constexpr int kBackupStepPages = 512;
constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kNewerVersion = "This project requires a newer version of Halvane. No data was changed.";
constexpr const char* kIntegrityFailed = "Project integrity check failed. Preserve the database and contact support.";
constexpr const char* kRevisionConflict =
    "Project changed since this edit. Reload before saving to avoid overwriting it.";

// The Linux stand-in for a full device sync of one file opened read-only.
bool flush_file(const std::filesystem::path& path) {
  // Both open and fsync are retried while a signal interrupts them.
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  int synced;
  do synced = ::fsync(fd);
  while (synced != 0 && errno == EINTR);
  ::close(fd);
  return synced == 0;
}

// Copies the live database into the pending file, flushes it, then renames it over the previous
// backup, so that file is either the old complete copy or the new one.
Status rotate_backup(sql::Connection& source, const std::filesystem::path& directory, const OpenOptions& options) {
  const std::filesystem::path pending = directory / kPendingFile;
  const std::filesystem::path previous = directory / kPreviousFile;

  // A leftover copy of an interrupted start; a dangling link of that name is removed too, never followed.
  struct stat status {};
  // lstat also finds a dangling link, and unlink removes the link itself.
  if (::lstat(pending.c_str(), &status) == 0) {
    if (::unlink(pending.c_str()) != 0) return fail("Cannot replace incomplete project backup.");
  }

  int fd;
  // O_CREAT|O_EXCL fails if anything, a link included, appeared at that name since the unlink, so
  // the backup is written only into a file created here.
  do fd = ::open(pending.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail("Cannot create project backup.");
  ::close(fd);

  {
    auto copy = sql::Connection::open(pending.native());
    if (!copy) return fail(db_error(copy.error()));
    auto backup = sql::Backup::start(*copy, source);
    if (!backup) return fail(db_error(backup.error()));
    // The busy budget counts from the first BUSY/LOCKED in a row; an OK step resets it. Example:
    // BUSY at 0 ms and again at 40 ms with a 30 ms budget fails the start.
    auto busy_since = std::chrono::steady_clock::time_point{};
    bool busy = false;
    for (;;) {
      int code = backup->step(kBackupStepPages);
      if (options.at_backup_point) options.at_backup_point(BackupPoint::after_step);
      if (code == SQLITE_DONE) break;
      if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
        auto now = std::chrono::steady_clock::now();
        if (!busy) {
          busy = true;
          busy_since = now;
        } else if (now - busy_since >= options.busy_budget) {
          return fail(db_error(sql::Failure{code, "backup source stayed busy"}));
        }
      } else if (code == SQLITE_OK) {
        busy = false;
      } else {
        return fail(db_error(sql::Failure{code, "backup step failed"}));
      }
      // The pause follows every step that did not finish, busy or not.
      std::this_thread::sleep_for(options.backup_pause);
    }
    backup->finish();
    // The copy is finished and closed before the flush, so all its writes reach the file first.
    copy->close();
  }

  if (!flush_file(pending)) return fail("Cannot flush project backup.");
  if (options.at_backup_point) options.at_backup_point(BackupPoint::before_rename);
  // rename replaces the previous backup in one step; a failure leaves the pending file, which the
  // next start removes.
  if (::rename(pending.c_str(), previous.c_str()) != 0) return fail("Cannot publish project backup.");
  // Syncing the directory makes the rename itself durable.
  if (!sync_directory(directory)) return fail("Cannot flush project backup directory.");
  return {};
}

}  // namespace

// The detail and code are dropped; callers see one storage message.
std::string db_error(const sql::Failure&) { return kDatabaseUnavailable; }

Result<Poisonable<sql::Connection>::Guard> lock_database(Workspace& workspace) {
  auto guard = workspace.database().lock();
  // A lock that cannot be taken (a poisoned guard) is reported as busy storage.
  if (!guard) return fail(kStorageBusy);
  return std::move(*guard);
}

Result<std::shared_ptr<Workspace>> Workspace::open(const std::filesystem::path& directory) {
  return open(directory, OpenOptions{});
}

Result<std::shared_ptr<Workspace>> Workspace::open(const std::filesystem::path& directory,
                                                   const OpenOptions& options) {
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) return fail("Cannot create project storage.");

  // A trailing separator would make lstat follow a link in the last component.
  const std::filesystem::path entry = directory.has_filename() ? directory : directory.parent_path();
  struct stat status {};
  if (::lstat(entry.c_str(), &status) != 0) return fail("Cannot inspect project storage.");
  if (S_ISLNK(status.st_mode)) return fail("Project storage must not be a symbolic link.");

  const std::filesystem::path database_path = directory / kDatabaseFile;
  // Only an existing link is refused; a missing database file is created by open below.
  if (::lstat(database_path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
    return fail("Project database must not be a symbolic link.");
  }

  auto connection = sql::Connection::open(database_path.native());
  if (!connection) return fail(db_error(connection.error()));
  if (auto timeout = connection->busy_timeout(kBusyTimeoutMs); !timeout) return fail(db_error(timeout.error()));

  std::int64_t version = 0;
  {
    auto statement = connection->prepare("PRAGMA user_version");
    if (!statement) return fail(db_error(statement.error()));
    if (auto row = statement->next_row(); !row) return fail(db_error(row.error()));
    auto value = statement->integer(0);
    if (!value) return fail(db_error(value.error()));
    // SQLite stores user_version as 32 bits, so any other value means the read is wrong.
    if (*value < 0 || *value > std::numeric_limits<std::uint32_t>::max()) {
      return fail(db_error(sql::Failure{0, "user_version out of range"}));
    }
    version = *value;
  }
  // Checked before quick_check, the backup and the schema, so a newer database is left untouched.
  if (version > 1) return fail(kNewerVersion);

  {
    auto statement = connection->prepare("PRAGMA quick_check");
    if (!statement) return fail(db_error(statement.error()));
    if (auto row = statement->next_row(); !row) return fail(db_error(row.error()));
    auto verdict = statement->text(0);
    if (!verdict) return fail(db_error(verdict.error()));
    if (*verdict != "ok") return fail(kIntegrityFailed);
  }

  // Version 0 means a new or uninitialised database, which has nothing to back up; the copy is
  // taken before the schema runs.
  if (version == 1) {
    if (auto rotated = rotate_backup(*connection, directory, options); !rotated) return fail(rotated.error());
  }

  if (auto schema = connection->execute(kSchema); !schema) return fail(db_error(schema.error()));

  {
    auto statement = connection->prepare("SELECT count(*) FROM projects");
    if (!statement) return fail(db_error(statement.error()));
    if (auto row = statement->next_row(); !row) return fail(db_error(row.error()));
    auto count = statement->integer(0);
    if (!count) return fail(db_error(count.error()));
    // A fresh database gets revision 0 holding a default project, so load and save always find a
    // newest row.
    if (*count == 0) {
      auto text = project_to_text(Project{});
      if (!text) return fail(db_error(sql::Failure{0, text.error()}));
      auto insert = connection->prepare("INSERT INTO projects(revision,document) VALUES(0,?1)");
      if (!insert) return fail(db_error(insert.error()));
      if (auto bound = insert->bind(1, *text); !bound) return fail(db_error(bound.error()));
      if (auto ran = insert->run(); !ran) return fail(db_error(ran.error()));
    }
  }

  return std::make_shared<Workspace>(std::move(*connection));
}

Result<Json> Workspace::load() {
  auto db = lock_database(*this);
  if (!db) return fail(db.error());
  sql::Connection& connection = **db;

  auto statement = connection.prepare("SELECT revision, document FROM projects ORDER BY revision DESC LIMIT 1");
  if (!statement) return fail(db_error(statement.error()));
  if (auto row = statement->next_row(); !row) return fail(db_error(row.error()));
  auto revision = statement->integer(0);
  if (!revision) return fail(db_error(revision.error()));
  auto document = statement->text(1);
  if (!document) return fail(db_error(document.error()));

  auto project = project_from_text(*document);
  // A document that does not parse is reported with its own message, not as a database failure.
  if (!project) return fail("Saved project is invalid; use recovery history.");
  if (auto valid = validate_project(*project); !valid) return fail(valid.error());
  return Json{{"revision", *revision}, {"project", project_to_value(*project)}};
}

Result<Json> Workspace::save(std::int64_t expected, Project project) {
  // Validated before taking the lock, so invalid input never waits for the database.
  if (auto valid = validate_project(project); !valid) return fail(valid.error());

  auto db = lock_database(*this);
  if (!db) return fail(db.error());
  sql::Connection& connection = **db;

  auto transaction = sql::Transaction::begin(connection);
  // Any early return below drops the transaction, which rolls back.
  if (!transaction) return fail(db_error(transaction.error()));

  {
    auto newest = connection.prepare("SELECT max(revision) FROM projects");
    if (!newest) return fail(db_error(newest.error()));
    if (auto row = newest->next_row(); !row) return fail(db_error(row.error()));
    auto revision = newest->integer(0);
    if (!revision) return fail(db_error(revision.error()));
    // A newest revision at the integer maximum has no successor: treat it as a conflict, never overflow.
    if (*revision != expected || expected == std::numeric_limits<std::int64_t>::max()) {
      return fail(kRevisionConflict);
    }
  }

  if (!project.items.empty()) {
    auto duration = connection.prepare("SELECT json_extract(analysis,'$.durationSec') FROM tracks WHERE id=?1");
    if (!duration) return fail(db_error(duration.error()));
    for (const SetItem& item : project.items) {
      // The one prepared statement is reset before each reuse; its previous binding is replaced
      // below.
      if (auto reset = duration->reset(); !reset) return fail(db_error(reset.error()));
      if (auto bound = duration->bind(1, item.track_id); !bound) return fail(db_error(bound.error()));
      auto stepped = duration->step();
      if (!stepped) return fail(db_error(stepped.error()));
      if (*stepped == sql::Step::done) return fail("Set references a track outside this library.");
      auto seconds = duration->optional_real(0);
      if (!seconds) return fail(db_error(seconds.error()));
      // NULL means no analysis, or no durationSec in it; an integer duration is read as its float
      // value.
      if (!*seconds) return fail("Analyze every selected track before saving a set.");
      // Allows 0.001 s of rounding. Example: source 180.0 accepts 180.0009 but rejects 180.002.
      if (!std::isfinite(**seconds) || item.duration_sec > **seconds + 0.001) {
        return fail("Set entry exceeds its analyzed source duration.");
      }
    }
  }

  const std::int64_t revision = expected + 1;
  auto text = project_to_text(project);
  if (!text) return fail("Invalid project.");

  {
    auto insert = connection.prepare("INSERT INTO projects(revision,document) VALUES(?1,?2)");
    if (!insert) return fail(db_error(insert.error()));
    if (auto bound = insert->bind(1, revision); !bound) return fail(db_error(bound.error()));
    if (auto bound = insert->bind(2, *text); !bound) return fail(db_error(bound.error()));
    if (auto ran = insert->run(); !ran) return fail(db_error(ran.error()));
  }
  {
    auto prune = connection.prepare("DELETE FROM projects WHERE revision < ?1");
    if (!prune) return fail(db_error(prune.error()));
    // Keeps the newest 50 revisions. Example: revision 120 deletes those below 71, keeping
    // 71..120. The guard stops revision - 49 from going below the integer minimum.
    const std::int64_t oldest_kept =
        revision < std::numeric_limits<std::int64_t>::min() + 49 ? std::numeric_limits<std::int64_t>::min()
                                                                  : revision - 49;
    if (auto bound = prune->bind(1, oldest_kept); !bound) return fail(db_error(bound.error()));
    if (auto ran = prune->run(); !ran) return fail(db_error(ran.error()));
  }

  if (auto committed = transaction->commit(); !committed) return fail(db_error(committed.error()));
  // The result matches load's shape, with the new revision.
  return Json{{"revision", revision}, {"project", project_to_value(project)}};
}

}  // namespace halvane_lib::workspace
