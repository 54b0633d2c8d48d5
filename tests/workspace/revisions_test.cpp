/*
 * Exercises the project revision log. load returns the newest stored document with its revision.
 * save takes the revision the caller last saw, is refused as a conflict unless that revision is
 * the newest, and then stores the next one. The fixture edits the SQLite file directly through
 * RawDb, both to plant the tracks that set items refer to and to snapshot the projects table so
 * that every refusal can be shown to store nothing. Also covered are validation order, pruning to
 * fifty revisions, stored documents that fail to read and failed writes or commits.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "workspace_fixture.hpp"

using namespace halvane_lib;
using namespace halvane_lib::workspace;
using namespace halvane_test;

namespace {

constexpr const char* kDbMessage =
    "Local project database unavailable. Check disk space and restart; recovery history is preserved.";
constexpr const char* kConflict = "Project changed since this edit. Reload before saving to avoid overwriting it.";

// A 64-character id made of one repeated character, the length of a hex SHA-256 digest.
std::string hex_id(char c) { return std::string(64, c); }

class Revisions : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace = open_workspace(temp.path());
    ASSERT_TRUE(workspace);
  }
  fs::path database() const { return temp.path() / "workspace.sqlite3"; }

  // A library row whose analysis column holds `analysis` (SQL text, or NULL).
  void add_track(const std::string& id, const std::string& analysis_sql) {
    RawDb(database()).exec("INSERT INTO tracks(id,path,name,source,relative_path,fingerprint,analysis) VALUES('" + id +
                           "','/music/" + id + "','n','s','r','1:None'," + analysis_sql + ")");
  }

  Project project_of(std::vector<SetItem> items, std::string name = "Set") {
    Project project;
    project.name = std::move(name);
    project.items = std::move(items);
    return project;
  }

  // Rows come out in revision order, so a change to any stored revision or document changes the
  // string.
  std::string table() { return RawDb(database()).rows("SELECT revision,document FROM projects ORDER BY revision"); }

  TempDir temp;
  std::shared_ptr<Workspace> workspace;
};

// Before any save the database is expected to hold revision zero with a default "Untitled set"
// document, so the first save passes 0.
TEST_F(Revisions, AFreshDatabaseLoadsRevisionZeroAndSavesRevisionOne) {
  EXPECT_EQ(answer_text(workspace->load()),
            R"({"project":{"brief":"","items":[],"name":"Untitled set","schemaVersion":1},"revision":0})");
  auto saved = workspace->save(0, project_of({}, "First"));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(answer_text(saved), R"({"project":{"brief":"","items":[],"name":"First","schemaVersion":1},"revision":1})");
  EXPECT_EQ(answer_text(workspace->load()), answer_text(saved));
}

TEST_F(Revisions, ASaveBasedOnAnOlderRevisionIsRefusedAndStoresNothing) {
  ASSERT_TRUE(workspace->save(0, project_of({}, "A")));
  const std::string before = table();
  // The second save again claims revision 0 while 1 is newest, so it conflicts.
  EXPECT_EQ(workspace->save(0, project_of({}, "B")).error(), kConflict);
  // The revision is checked before the items, the structure before everything.
  EXPECT_EQ(workspace->save(0, project_of({{hex_id('e'), 0, 1, false, ""}})).error(), kConflict);
  EXPECT_EQ(workspace->save(0, project_of({}, "")).error(), "Unsupported or oversized project.");
  EXPECT_EQ(table(), before);
}

TEST_F(Revisions, SixtySavesKeepTheNewestFifty) {
  // Save i expects revision i and creates i+1, writing revisions 1 to 60. Keeping fifty leaves 11
  // to 60, so the seeded revision 0 is dropped too.
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(workspace->save(i, project_of({}, "v" + std::to_string(i + 1))));
  RawDb db(database());
  EXPECT_EQ(db.rows("SELECT count(*),min(revision),max(revision) FROM projects"), "50|11|60");
}

TEST_F(Revisions, EachItemNeedsAnAnalysedTrackLongEnough) {
  // The tracks cover a real duration, no analysis, an analysis without durationSec, an integer
  // duration and a text duration.
  add_track(hex_id('a'), "'{\"durationSec\":100.0}'");
  add_track(hex_id('b'), "NULL");
  add_track(hex_id('c'), "'{\"bpm\":120}'");
  add_track(hex_id('d'), "'{\"durationSec\":100}'");
  add_track(hex_id('f'), "'{\"durationSec\":\"long\"}'");
  // The first value of each item is the track id, and the third is compared with that track's
  // durationSec. 100.0005 passes and 100.002 fails against 100, so the allowed overrun lies
  // between 0.5 and 2 milliseconds. The 500 in the integer case does not count against the
  // duration. Ids must match exactly, so an upper-case copy of an id is not found.
  const struct {
    const char* label;
    std::vector<SetItem> items;
    const char* expected;  // nullptr: saved
  } cases[] = {
      {"exactly the analysed length", {{hex_id('a'), 0, 100, false, ""}}, nullptr},
      {"0.5 ms longer", {{hex_id('a'), 0, 100.0005, false, ""}}, nullptr},
      {"integer duration column", {{hex_id('d'), 500, 100, false, ""}}, nullptr},
      {"2 ms longer", {{hex_id('a'), 0, 100.002, false, ""}}, "Set entry exceeds its analyzed source duration."},
      {"unanalysed track", {{hex_id('b'), 0, 1, false, ""}}, "Analyze every selected track before saving a set."},
      {"analysis without duration", {{hex_id('c'), 0, 1, false, ""}}, "Analyze every selected track before saving a set."},
      {"unknown track", {{hex_id('9'), 0, 1, false, ""}}, "Set references a track outside this library."},
      {"upper-case id", {{hex_id('A'), 0, 1, false, ""}}, "Set references a track outside this library."},
      {"duration stored as text", {{hex_id('f'), 0, 1, false, ""}}, kDbMessage},
      {"first failing item decides",
       {{hex_id('a'), 0, 1, false, ""}, {hex_id('b'), 1, 1, false, ""}, {hex_id('9'), 2, 1, false, ""}},
       "Analyze every selected track before saving a set."},
  };
  // newest advances only on a successful save, so every case is based on the latest revision and
  // each refusal comes from the item checks, not from a conflict.
  std::int64_t newest = 0;
  for (const auto& c : cases) {
    const std::string before = table();
    auto saved = workspace->save(newest, project_of(c.items));
    if (!c.expected) {
      ASSERT_TRUE(saved) << c.label << ": " << saved.error();
      ++newest;
    } else {
      ASSERT_FALSE(saved) << c.label;
      EXPECT_EQ(saved.error(), c.expected) << c.label;
      EXPECT_EQ(table(), before) << c.label;
    }
  }
}

TEST_F(Revisions, AStoredDocumentThatNoLongerReadsOrChecks) {
  // A document holding only schemaVersion fails to read and answers the recovery text.
  RawDb(database()).exec("INSERT INTO projects(revision,document) VALUES(1,'{\"schemaVersion\":1}')");
  EXPECT_EQ(workspace->load().error(), "Saved project is invalid; use recovery history.");
  // Revision 2 becomes the newest and holds a 201-character name, which reads but is refused as
  // oversized.
  RawDb(database()).exec("INSERT INTO projects(revision,document) VALUES(2,'{\"schemaVersion\":1,\"name\":\"" +
                         std::string(201, 'n') + "\",\"brief\":\"\",\"items\":[]}')");
  EXPECT_EQ(workspace->load().error(), "Unsupported or oversized project.");
  // An emptied table is not treated like a fresh database: load answers the database message
  // instead of a default revision zero.
  RawDb(database()).exec("DELETE FROM projects");
  EXPECT_EQ(workspace->load().error(), kDbMessage);
  EXPECT_EQ(workspace->save(0, Project{}).error(), kDbMessage);  // no newest revision to compare
}

TEST_F(Revisions, ANewestRevisionAtTheIntegerMaximumHasNoSuccessor) {
  // The newest revision is the largest int64, so expecting it still conflicts, because one more
  // would overflow.
  RawDb(database()).exec("INSERT INTO projects(revision,document) VALUES(9223372036854775807,'{}')");
  EXPECT_EQ(workspace->save(std::numeric_limits<std::int64_t>::max(), Project{}).error(), kConflict);
}

TEST_F(Revisions, APoisonedLockStillAnswersTheValidationMessageFirst) {
  // Validation runs without the lock, so the oversized-name refusal still comes back. A valid
  // project then needs the lock and gets the busy text.
  workspace->database().poison();
  EXPECT_EQ(workspace->save(0, project_of({}, "")).error(), "Unsupported or oversized project.");
  EXPECT_EQ(workspace->save(0, Project{}).error(), "Project storage busy.");
}

// A nonzero return from an SQLite commit hook turns the COMMIT into a rollback.
int refuse_commit(void*) { return 1; }

TEST_F(Revisions, AFailedWriteOrCommitLeavesBothTablesAndTheNextSaveWorks) {
  add_track(hex_id('a'), "'{\"durationSec\":100.0}'");
  ASSERT_TRUE(workspace->save(0, project_of({{hex_id('a'), 0, 10, false, ""}})));
  auto both = [&] {
    RawDb db(database());
    return db.rows("SELECT * FROM projects ORDER BY revision") + "\n" + db.rows("SELECT * FROM tracks");
  };
  const std::string before = both();
  // A 2000-character string and a 16000-character brief make the document large enough to need new
  // database pages.
  Project big = project_of({{hex_id('a'), 0, 10, false, std::string(2000, 'r')}}, "Big");
  big.brief = std::string(16000, 'b');

  {
    // No room for another page.
    auto db = workspace->database().lock();
    ASSERT_TRUE(db);
    auto page_count = (*db)->prepare("PRAGMA page_count");
    ASSERT_TRUE(page_count && page_count->next_row());
    // Capping max_page_count at the current count makes any write that needs a fresh page fail
    // with a full-database error.
    ASSERT_TRUE((*db)->execute("PRAGMA max_page_count=" + std::to_string(page_count->integer(0).value())));
  }
  EXPECT_EQ(workspace->save(1, big).error(), kDbMessage);
  EXPECT_EQ(both(), before);
  {
    auto db = workspace->database().lock();
    // Raising the cap lets the write succeed, and the refusing hook then makes only the commit
    // fail.
    ASSERT_TRUE((*db)->execute("PRAGMA max_page_count=1073741823"));
    sqlite3_commit_hook((*db)->handle(), refuse_commit, nullptr);  // COMMIT itself fails
  }
  EXPECT_EQ(workspace->save(1, big).error(), kDbMessage);
  EXPECT_EQ(both(), before);
  {
    auto db = workspace->database().lock();
    // Autocommit mode shows that the failed commit left no transaction open on the shared
    // connection.
    EXPECT_TRUE((*db)->autocommit());
    sqlite3_commit_hook((*db)->handle(), nullptr, nullptr);
  }
  auto saved = workspace->save(1, big);
  ASSERT_TRUE(saved) << saved.error();
  // The failed attempts used up no revision number, so the retry stores revision 2.
  EXPECT_EQ((*saved)["revision"], 2);
}

}  // namespace
