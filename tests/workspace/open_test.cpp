/*
 * Tests Workspace::open, which creates or opens workspace.sqlite3 in a storage folder and refuses
 * unsafe paths, unreadable databases and newer databases. On each later start it copies the
 * database to workspace.previous.sqlite3 by way of workspace.backup.pending.sqlite3. Helpers fill
 * the tracks table with large rows through RawDb and list its ids, so a backup can be compared
 * with the live file. Crash tests fork a child that opens with an at_backup_point hook and exits
 * at a chosen point; the parent then checks that the earlier previous copy survived intact.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "workspace_fixture.hpp"

using namespace halvane_lib;
using namespace halvane_lib::workspace;
using namespace halvane_test;

namespace {

constexpr const char* kDbMessage =
    "Local project database unavailable. Check disk space and restart; recovery history is preserved.";

// A library big enough that the start-up copy takes several 512-page steps.
void fill_library(const fs::path& database, int rows, const std::string& tag) {
  RawDb db(database);
  db.exec("BEGIN");
  // Each row carries 4000 bytes of analysis, about one 4096-byte page, so the row count roughly
  // gives the page count.
  const std::string padding(4000, 'p');
  for (int i = 0; i < rows; ++i) {
    std::string id = tag + std::to_string(i);
    db.exec("INSERT INTO tracks(id,path,name,source,relative_path,fingerprint,analysis) VALUES('" + id + "','/m/" + id +
            "','" + id + "','m','" + id + "','1:None','" + padding + "')");
  }
  db.exec("COMMIT");
}

std::string library_ids(const fs::path& database) { return RawDb(database).rows("SELECT id FROM tracks ORDER BY id"); }

TEST(WorkspaceOpen, FirstStartCreatesTheDatabaseWithRevisionZeroAndNoBackup) {
  TempDir temp;
  const fs::path dir = temp.path() / "data" / "projects-v1";
  auto workspace = open_workspace(dir);
  ASSERT_TRUE(workspace);
  EXPECT_TRUE(fs::is_regular_file(dir / "workspace.sqlite3"));
  EXPECT_FALSE(fs::exists(dir / "workspace.previous.sqlite3"));
  EXPECT_FALSE(fs::exists(dir / "workspace.backup.pending.sqlite3"));
  RawDb db(dir / "workspace.sqlite3");
  // Schema version 1 and WAL mode are set on creation, and the seed project has revision 0 and the
  // default document.
  EXPECT_EQ(db.rows("PRAGMA user_version"), "1");
  EXPECT_EQ(db.rows("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(db.rows("SELECT revision,document FROM projects"),
            R"(0|{"schemaVersion":1,"name":"Untitled set","brief":"","items":[]})");
  // created_at is a UTC timestamp with milliseconds, 24 characters ending in Z.
  const std::string created = db.rows("SELECT created_at FROM projects");
  EXPECT_EQ(created.size(), 24u) << created;  // 2026-01-01T00:00:00.000Z
  EXPECT_EQ(created.back(), 'Z');
  EXPECT_EQ(workspace->import_count.load(), 0u);
  EXPECT_FALSE(workspace->import_running.load());
  EXPECT_FALSE(workspace->import_cancel.load());
}

TEST(WorkspaceOpen, SecondStartWritesACompleteBackupAndReplacesALeftoverPendingCopy) {
  TempDir temp;
  const fs::path dir = temp.path();
  ASSERT_TRUE(open_workspace(dir));
  fill_library(dir / "workspace.sqlite3", 20, "a");
  // A leftover pending file holding junk must be replaced rather than reused.
  write_file(dir / "workspace.backup.pending.sqlite3", "half a copy");

  ASSERT_TRUE(open_workspace(dir));
  EXPECT_FALSE(fs::exists(dir / "workspace.backup.pending.sqlite3"));
  // The backup was renamed into place: no pending copy is left, and previous passes quick_check
  // and holds the same ids and revision as the live file.
  RawDb previous(dir / "workspace.previous.sqlite3");
  EXPECT_EQ(previous.rows("PRAGMA quick_check"), "ok");
  EXPECT_EQ(library_ids(dir / "workspace.previous.sqlite3"), library_ids(dir / "workspace.sqlite3"));
  EXPECT_EQ(previous.rows("SELECT revision FROM projects"), "0");
}

TEST(WorkspaceOpen, EveryFailureOfThePathChecksAnswersItsMessage) {
  TempDir temp;
  const fs::path base = temp.path();
  fs::create_directories(base / "real");
  fs::create_symlink(base / "real", base / "linked");
  write_file(base / "plain-file", "x");
  fs::create_directories(base / "dangling-db");
  fs::create_symlink(base / "nowhere.sqlite3", base / "dangling-db" / "workspace.sqlite3");
  fs::create_directories(base / "pending-dir");
  ASSERT_TRUE(open_workspace(base / "pending-dir"));
  fs::create_directories(base / "pending-dir" / "workspace.backup.pending.sqlite3" / "inside");

  const struct {
    fs::path dir;
    const char* expected;
  } cases[] = {
      {base / "linked", "Project storage must not be a symbolic link."},
      {base / "linked" / "", "Project storage must not be a symbolic link."},
      {base / "plain-file" / "projects-v1", "Cannot create project storage."},
      {base / "dangling-db", "Project database must not be a symbolic link."},
      {base / "pending-dir", "Cannot replace incomplete project backup."},
  };
  // Each bad path answers its own message. The linked case with a trailing empty component checks
  // that the link is refused even when written as linked/.
  for (const auto& c : cases) {
    auto opened = Workspace::open(c.dir);
    ASSERT_FALSE(opened) << c.dir;
    EXPECT_EQ(opened.error(), c.expected) << c.dir;
  }
  // The dangling database link was not followed to create its target, and the refused pending
  // directory stopped the open before any previous copy was written.
  EXPECT_FALSE(fs::exists(base / "nowhere.sqlite3"));
  EXPECT_FALSE(fs::exists(base / "pending-dir" / "workspace.previous.sqlite3"));
}

TEST(WorkspaceOpen, ADanglingLinkNamedLikeThePendingCopyIsRemovedNotFollowed) {
  TempDir temp;
  ASSERT_TRUE(open_workspace(temp.path()));
  fs::create_symlink(temp.path() / "elsewhere", temp.path() / "workspace.backup.pending.sqlite3");
  ASSERT_TRUE(open_workspace(temp.path()));
  // The link is deleted rather than written through, so nothing appears at its target and the new
  // previous copy is a regular file.
  EXPECT_FALSE(fs::exists(temp.path() / "elsewhere"));
  EXPECT_FALSE(fs::is_symlink(temp.path() / "workspace.backup.pending.sqlite3"));
  EXPECT_TRUE(fs::is_regular_file(temp.path() / "workspace.previous.sqlite3"));
}

// Files the opening must refuse without touching them or writing any backup.
TEST(WorkspaceOpen, RefusedDatabasesStayByteIdenticalAndGetNoBackup) {
  TempDir temp;
  const fs::path newer = temp.path() / "newer";
  fs::create_directories(newer);
  {
    RawDb db(newer / "workspace.sqlite3");
    // user_version 2 is above what the workspace writes, so the open must refuse it with the
    // newer-version message.
    db.exec("CREATE TABLE later(x); INSERT INTO later VALUES(1); PRAGMA user_version=2;");
  }
  const fs::path noise = temp.path() / "noise";
  {
    // A fixed seed makes the noise bytes the same on every run.
    std::mt19937 random(7);
    std::string bytes(8192, '\0');
    for (auto& b : bytes) b = static_cast<char>(random());
    write_file(noise / "workspace.sqlite3", bytes);
  }
  const fs::path damaged = temp.path() / "damaged";
  {
    ASSERT_TRUE(open_workspace(damaged));
    fill_library(damaged / "workspace.sqlite3", 40, "d");
    // Truncating the WAL moves its pages into the main file, so the damage written below lands on
    // real table data.
    RawDb(damaged / "workspace.sqlite3").exec("PRAGMA wal_checkpoint(TRUNCATE)");
    // Scribble over one page of the tracks table, leaving the header page intact.
    std::string bytes = read_file(damaged / "workspace.sqlite3");
    ASSERT_GT(bytes.size(), 8 * 4096u);
    // Bytes 20480 to 24575 are the sixth 4096-byte page, past the header page, and they are
    // overwritten with a fixed pattern.
    for (std::size_t i = 5 * 4096; i < 6 * 4096; ++i) bytes[i] = static_cast<char>(0x5A ^ (i * 31));
    write_file(damaged / "workspace.sqlite3", bytes);
  }

  const struct {
    fs::path dir;
    const char* expected;
  } cases[] = {
      {newer, "This project requires a newer version of Halvane. No data was changed."},
      {noise, kDbMessage},
      {damaged, "Project integrity check failed. Preserve the database and contact support."},
  };
  for (const auto& c : cases) {
    const std::string before = read_file(c.dir / "workspace.sqlite3");
    auto opened = Workspace::open(c.dir);
    ASSERT_FALSE(opened) << c.dir;
    EXPECT_EQ(opened.error(), c.expected) << c.dir;
    EXPECT_EQ(read_file(c.dir / "workspace.sqlite3"), before) << c.dir;
    EXPECT_FALSE(fs::exists(c.dir / "workspace.previous.sqlite3")) << c.dir;
    EXPECT_FALSE(fs::exists(c.dir / "workspace.backup.pending.sqlite3")) << c.dir;
  }
}

TEST(WorkspaceOpen, AnEmptiedProjectsTableIsSeededAgainAndAFullOneIsLeftAlone) {
  TempDir temp;
  {
    auto workspace = open_workspace(temp.path());
    ASSERT_TRUE(workspace);
    // Saving at revision 0 stores revision 1. After row 0 is deleted a project still remains, so
    // reopening does not seed again.
    ASSERT_TRUE(workspace->save(0, Project{}));
  }
  RawDb(temp.path() / "workspace.sqlite3").exec("DELETE FROM projects WHERE revision=0");
  ASSERT_TRUE(open_workspace(temp.path()));
  EXPECT_EQ(RawDb(temp.path() / "workspace.sqlite3").rows("SELECT revision FROM projects"), "1");

  // With the table emptied, opening seeds revision 0 again.
  RawDb(temp.path() / "workspace.sqlite3").exec("DELETE FROM projects");
  ASSERT_TRUE(open_workspace(temp.path()));
  EXPECT_EQ(RawDb(temp.path() / "workspace.sqlite3").rows("SELECT revision FROM projects"), "0");
}

TEST(WorkspaceOpen, APoisonedLockAnswersStorageBusyForGood) {
  TempDir temp;
  auto workspace = open_workspace(temp.path());
  ASSERT_TRUE(workspace);
  // The poison sticks: every call, a second load included, answers storage busy.
  workspace->database().poison();
  EXPECT_EQ(workspace->load().error(), "Project storage busy.");
  EXPECT_EQ(workspace->track_path(std::string(64, 'a')).error(), "Project storage busy.");
  EXPECT_EQ(workspace->analysis(std::string(64, 'a'), Json::object()).error(), "Project storage busy.");
  EXPECT_EQ(workspace->load().error(), "Project storage busy.");
}

// Runs an opening in a child process that ends abruptly at the `stop_at`-th backup point of `kind`.
int open_in_child_until(const fs::path& dir, BackupPoint kind, int stop_at) {
  pid_t child = ::fork();
  if (child == 0) {
    OpenOptions options;
    int seen = 0;
    // Counts only points of the wanted kind and exits with 42 at the stop_at-th one, skipping all
    // cleanup.
    options.at_backup_point = [&](BackupPoint point) {
      if (point == kind && ++seen >= stop_at) ::_exit(42);
    };
    auto opened = Workspace::open(dir, options);
    ::_exit(opened ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // -1 when the child ended by a signal rather than by exiting.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WorkspaceOpen, AStartCutShortDuringTheBackupNeverLeavesAPartialPreviousCopy) {
  TempDir temp;
  const fs::path dir = temp.path();
  const fs::path database = dir / "workspace.sqlite3";
  const fs::path previous = dir / "workspace.previous.sqlite3";
  ASSERT_TRUE(open_workspace(dir));
  fill_library(database, 2000, "a");  // about 2,000 pages: four steps
  // This second open copies the 2000-row library into previous, the baseline each cut must
  // preserve.
  ASSERT_TRUE(open_workspace(dir));
  const std::string earlier = library_ids(previous);
  ASSERT_EQ(earlier, library_ids(database));
  // Five more rows make the live file differ from previous.
  fill_library(database, 5, "b");
  const std::string newer = library_ids(database);

  const struct {
    BackupPoint kind;
    int stop_at;
  } cuts[] = {{BackupPoint::after_step, 1}, {BackupPoint::after_step, 3}, {BackupPoint::before_rename, 1}};
  for (const auto& cut : cuts) {
    ASSERT_EQ(open_in_child_until(dir, cut.kind, cut.stop_at), 42);
    EXPECT_TRUE(fs::exists(dir / "workspace.backup.pending.sqlite3"));
    EXPECT_EQ(RawDb(previous).rows("PRAGMA quick_check"), "ok");
    EXPECT_EQ(library_ids(previous), earlier);
  }

  // An uninterrupted open replaces the leftover pending copy and renames a full backup over
  // previous.
  ASSERT_TRUE(open_workspace(dir));
  EXPECT_FALSE(fs::exists(dir / "workspace.backup.pending.sqlite3"));
  EXPECT_EQ(RawDb(previous).rows("PRAGMA quick_check"), "ok");
  EXPECT_EQ(library_ids(previous), newer);
}

}  // namespace
