/*
 * Drives the studio_workspace and studio_import commands through CommandApp. CommandApp wraps a
 * workspace and scripted dialogs and renders each answer as JSON text or as "error: " plus the
 * message. Requests are parsed into a union tagged by "operation", and a malformed one is answered
 * with the parser's text even ahead of an opening failure. Covered are project load, save, history
 * and restore; the paged library search with its case folding and limits; and the import
 * lifecycle. The lifecycle tests cover one import at a time, status and cancel answered while the
 * database lock is held, picker outcomes and a worker that throws.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "workspace_fixture.hpp"

using namespace halvane_lib;
using namespace halvane_lib::workspace;
using namespace halvane_test;

namespace {

constexpr const char* kDbMessage =
    "Local project database unavailable. Check disk space and restart; recovery history is preserved.";

class WorkspaceCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace = open_workspace(temp.path() / "ws");
    ASSERT_TRUE(workspace);
    app = std::make_unique<CommandApp>(workspace);
    root = fs::canonical(temp.path());
  }
  fs::path database() const { return temp.path() / "ws" / "workspace.sqlite3"; }
  // Inserts a track row directly. Values are spliced into the SQL unescaped, and analysis_sql is
  // an SQL literal or NULL.
  void add_row(const std::string& id, const std::string& name, const std::string& source, const std::string& relative,
               const std::string& analysis_sql = "NULL") {
    RawDb(database()).exec("INSERT INTO tracks(id,path,name,source,relative_path,fingerprint,analysis) VALUES('" + id +
                           "','/m/" + id + "','" + name + "','" + source + "','" + relative + "','1:None'," +
                           analysis_sql + ")");
  }
  // The defaults ask for the first page with the largest accepted limit, 200.
  Answer library(const std::string& query, std::uint32_t offset = 0, std::uint32_t limit = 200) {
    return app->workspace(Json{{"operation", "library"}, {"query", query}, {"offset", offset}, {"limit", limit}});
  }
  // Lists the matching names in answer order, followed by the total in parentheses, or returns the
  // error text.
  std::string names_for(const std::string& query) {
    auto page = library(query);
    if (!page) return "error: " + page.error();
    std::string out;
    for (const auto& track : (*page)["tracks"]) out += (out.empty() ? "" : ",") + track["name"].get<std::string>();
    return out + " (" + std::to_string((*page)["total"].get<int>()) + ")";
  }

  TempDir temp;
  fs::path root;
  std::shared_ptr<Workspace> workspace;
  std::unique_ptr<CommandApp> app;
};

TEST_F(WorkspaceCommand, RequestsThatDoNotReadAnswerTheReaderText) {
  const std::string prefix = "error: invalid args `request` for command `studio_workspace`: ";
  // The expected texts show the rules. Operation names are lower camel case. save and restore
  // require expected, and save allows no other fields. expected must be an integer, offsets and
  // limits must fit u32, and track accepts only id.
  const struct {
    const char* args;
    std::string expected;
  } cases[] = {
      {R"({})", "error: invalid args `request` for command `studio_workspace`: command studio_workspace missing "
                "required key request"},
      {R"({"request":{}})", prefix + "missing field `operation`"},
      {R"({"request":[]})", prefix + "invalid type: sequence, expected internally tagged enum Request"},
      {R"({"request":{"operation":"Load"}})",
       prefix + "unknown variant `Load`, expected one of `load`, `save`, `history`, `restore`, `library`, `track`, "
                "`importStatus`, `cancelImport`"},
      {R"({"request":{"operation":"save","expected":0}})", prefix + "missing field `project`"},
      {R"({"request":{"operation":"save","expected":0,"force":true,"project":{}}})",
       prefix + "unknown field `force`, expected `expected` or `project`"},
      {R"({"request":{"operation":"save","expected":1.0,"project":{}}})",
       prefix + "invalid type: floating point `1.0`, expected i64"},
      {R"({"request":{"operation":"save","expected":0,"project":{"name":"n"}}})", prefix + "missing field `schemaVersion`"},
      {R"({"request":{"operation":"restore","revision":3}})", prefix + "missing field `expected`"},
      {R"({"request":{"operation":"library","query":"","offset":-1,"limit":5}})",
       prefix + "invalid value: integer `-1`, expected u32"},
      {R"({"request":{"operation":"library","query":"","offset":0,"limit":4294967296}})",
       prefix + "invalid value: integer `4294967296`, expected u32"},
      {R"({"request":{"operation":"library","query":7,"offset":0,"limit":5}})",
       prefix + "invalid type: integer `7`, expected a string"},
      {R"({"request":{"operation":"track","id":null}})", prefix + "invalid type: null, expected a string"},
      {R"({"request":{"operation":"track","id":"x","extra":1}})", prefix + "unknown field `extra`, expected `id`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(answer_text(app->call(studio_workspace, "studio_workspace", c.args)), c.expected) << c.args;
  }
  // Operations without fields ignore further members.
  EXPECT_TRUE(app->workspace(Json{{"operation", "load"}, {"anything", 1}}));
  // Status outside an import reports count 0 and not running.
  EXPECT_EQ(answer_text(app->workspace(Json{{"operation", "importStatus"}, {"x", 1}})), R"({"count":0,"running":false})");
}

TEST_F(WorkspaceCommand, AFailedOpeningIsAnsweredForEveryOperationButABadRequestComesFirst) {
  CommandApp failed(nullptr, "This project requires a newer version of Halvane. No data was changed.");
  // Every operation that reaches the workspace answers the stored opening error.
  for (const char* op : {"load", "history", "importStatus", "cancelImport"}) {
    EXPECT_EQ(answer_text(failed.workspace(Json{{"operation", op}})),
              "error: This project requires a newer version of Halvane. No data was changed.");
  }
  // track without an id gets the parse error, so the request is checked before the opening failure
  // is answered.
  EXPECT_EQ(answer_text(failed.workspace(Json{{"operation", "track"}})),
            "error: invalid args `request` for command `studio_workspace`: missing field `id`");
  EXPECT_EQ(answer_text(failed.import()), "error: This project requires a newer version of Halvane. No data was changed.");
}

TEST_F(WorkspaceCommand, LoadSaveHistoryAndRestore) {
  // Before any save, history holds only the seeded revision 0, whose entry starts with a createdAt
  // text.
  EXPECT_TRUE(answer_text(app->workspace(Json{{"operation", "history"}})).starts_with(R"([{"createdAt":"20)"));
  auto first = app->workspace(Json{{"operation", "history"}});
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0]["revision"], 0);

  // Save i expects the previous revision, giving revisions 1 to 5 named v1 to v5.
  for (int i = 0; i < 5; ++i) {
    Json project = {{"schemaVersion", 1}, {"name", "v" + std::to_string(i + 1)}, {"brief", ""}, {"items", Json::array()}};
    auto saved = app->workspace(Json{{"operation", "save"}, {"expected", i}, {"project", project}});
    ASSERT_TRUE(saved) << saved.error();
  }
  // Restore copies revision 3's document into a new revision 6 rather than rewinding, and it
  // checks expected just as save does.
  auto restored = app->workspace(Json{{"operation", "restore"}, {"revision", 3}, {"expected", 5}});
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(write_json(*restored),
            R"({"project":{"brief":"","items":[],"name":"v3","schemaVersion":1},"revision":6})");
  // The same restore is now stale, since 6 is the newest.
  EXPECT_EQ(answer_text(app->workspace(Json{{"operation", "restore"}, {"revision", 3}, {"expected", 5}})),
            "error: Project changed since this edit. Reload before saving to avoid overwriting it.");
  // A revision that does not exist answers the database message, while a stored document that
  // fails to parse gets its own recovery text.
  EXPECT_EQ(answer_text(app->workspace(Json{{"operation", "restore"}, {"revision", 99}, {"expected", 6}})),
            std::string("error: ") + kDbMessage);
  RawDb(database()).exec("UPDATE projects SET document='not json' WHERE revision=2");
  EXPECT_EQ(answer_text(app->workspace(Json{{"operation", "restore"}, {"revision", 2}, {"expected", 6}})),
            "error: Recovery entry invalid.");

  auto history = app->workspace(Json{{"operation", "history"}});
  ASSERT_TRUE(history);
  std::string revisions;
  for (const auto& entry : *history) revisions += std::to_string(entry["revision"].get<int>());
  // History runs newest first and still lists every revision, including the damaged revision 2.
  EXPECT_EQ(revisions, "6543210");
  EXPECT_EQ(answer_text(app->workspace(Json{{"operation", "load"}})),
            R"({"project":{"brief":"","items":[],"name":"v3","schemaVersion":1},"revision":6})");
}

TEST_F(WorkspaceCommand, HistoryListsTheNewestFiftyNewestFirst) {
  // Sixty saves are pruned to fifty: revisions 11 to 60 remain, listed from 60 down, and restoring
  // the pruned revision 10 fails like any unknown revision.
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(workspace->save(i, Project{}));
  auto history = app->workspace(Json{{"operation", "history"}});
  ASSERT_TRUE(history);
  ASSERT_EQ(history->size(), 50u);
  EXPECT_EQ((*history)[0]["revision"], 60);
  EXPECT_EQ((*history)[49]["revision"], 11);
  EXPECT_EQ(answer_text(app->workspace(Json{{"operation", "restore"}, {"revision", 10}, {"expected", 60}})),
            std::string("error: ") + kDbMessage);
}

TEST_F(WorkspaceCommand, LibrarySearchFoldsTheQueryByUnicodeAndTheRowsByAscii) {
  // The rows vary case in name and source, pair a lower-case and an upper-case Ü, and put one file
  // in a subfolder.
  add_row(std::string(64, '1'), "Rock Anthem", "pop", "Rock Anthem.wav");
  add_row(std::string(64, '2'), "quiet.wav", "rock", "quiet.wav");
  add_row(std::string(64, '3'), "über.wav", "x", "über.wav");
  add_row(std::string(64, '4'), "Über.wav", "x", "Über.wav");
  add_row(std::string(64, '5'), "plain.wav", "Jazz", "sub/plain.wav");
  // ROCK matches quiet.wav through its source and Rock Anthem through its name. Results sort with
  // ASCII case folded, so Rock comes after quiet.
  EXPECT_EQ(names_for("ROCK"), "quiet.wav,Rock Anthem (2)");
  EXPECT_EQ(names_for("rock"), names_for("ROCK"));
  // The query is lower-cased with Unicode rules, but the rows only with ASCII rules. So both über
  // and ÜBER find über.wav, while Über.wav, whose Ü the ASCII fold leaves alone, is not found.
  EXPECT_EQ(names_for("über"), "über.wav (1)");
  EXPECT_EQ(names_for("ÜBER"), "über.wav (1)");
  EXPECT_EQ(names_for("anthem pop"), "Rock Anthem (1)");  // across the name and source boundary
  EXPECT_EQ(names_for("%"), " (0)");                       // no pattern characters
  // The empty query returns all five, and the upper-case Ü name sorts before the lower-case one.
  EXPECT_EQ(names_for(""), "plain.wav,quiet.wav,Rock Anthem,Über.wav,über.wav (5)");
}

TEST_F(WorkspaceCommand, LibraryRowsLeaveOutWaveformAndSourceHashAndTrackKeepsThem) {
  const std::string id(64, '1');
  // Row 1 holds a full analysis, and row 2 holds text that is not valid JSON.
  add_row(id, "a.wav", "m", "a.wav", "'" + write_json(analysis_value(3)) + "'");
  add_row(std::string(64, '2'), "b.wav", "m", "b.wav", "'{broken'");
  auto page = library("");
  ASSERT_TRUE(page);
  // Library entries carry the analysis without waveform and sourceHash.
  Json analysis = analysis_value(3);
  analysis.erase("waveform");
  analysis.erase("sourceHash");
  EXPECT_EQ((*page)["tracks"][0]["analysis"], analysis);
  // Keys are written sorted, and an unparsable analysis and an absent error both show as null.
  EXPECT_EQ(write_json((*page)["tracks"][1]),
            R"({"analysis":null,"error":null,"id":")" + std::string(64, '2') +
                R"(","name":"b.wav","relativePath":"b.wav","source":"m"})");
  auto one = app->workspace(Json{{"operation", "track"}, {"id", id}});
  ASSERT_TRUE(one);
  // The track operation returns the full stored analysis, including the fields the library leaves
  // out.
  EXPECT_EQ((*one)["analysis"], analysis_value(3));
  auto broken = app->workspace(Json{{"operation", "track"}, {"id", std::string(64, '2')}});
  ASSERT_TRUE(broken);
  EXPECT_TRUE((*broken)["analysis"].is_null());
  // An unknown id here answers the database message, not a not-found text.
  EXPECT_EQ(answer_text(app->workspace(Json{{"operation", "track"}, {"id", std::string(64, '9')}})),
            std::string("error: ") + kDbMessage);
}

TEST_F(WorkspaceCommand, LibraryPagingAndLimits) {
  RawDb db(database());
  db.exec("BEGIN");
  // Ids are the index zero-padded to 64 digits and names run from t000.wav to t100.wav, all
  // inserted inside one explicit transaction.
  for (int i = 0; i < 101; ++i) {
    char id[65];
    std::snprintf(id, sizeof id, "%064d", i);
    char name[16];
    std::snprintf(name, sizeof name, "t%03d.wav", i);
    db.exec(std::string("INSERT INTO tracks(id,path,name,source,relative_path,fingerprint) VALUES('") + id + "','/m/" +
            id + "','" + name + "','m','" + name + "','1:None')");
  }
  db.exec("COMMIT");
  // With 101 rows and a limit of 100, the first page is full and offset 100 holds the last row.
  // total counts every match whatever the page.
  auto first = library("", 0, 100);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["tracks"].size(), 100u);
  EXPECT_EQ((*first)["total"], 101);
  auto rest = library("", 100, 100);
  ASSERT_TRUE(rest);
  EXPECT_EQ((*rest)["tracks"].size(), 1u);
  EXPECT_EQ((*rest)["tracks"][0]["name"], "t100.wav");
  // An offset past the end answers an empty list, not an error.
  auto past = library("", 500, 10);
  EXPECT_EQ(write_json(*past), R"({"total":101,"tracks":[]})");

  // Limits run from 1 to 200, and queries may be up to 500 bytes, counted in bytes. A two-byte
  // character plus 498 ASCII bytes makes 500 and is accepted. Plus 499 makes 501 and is refused,
  // though it is only 500 characters.
  const struct {
    std::string query;
    std::uint32_t limit;
    bool accepted;
  } cases[] = {
      {"", 0, false},   {"", 1, true},  {"", 200, true}, {"", 201, false},
      {std::string(500, 'q'), 10, true}, {std::string(501, 'q'), 10, false},
      {"\xC3\x9C" + std::string(498, 'q'), 10, true}, {"\xC3\x9C" + std::string(499, 'q'), 10, false},
  };
  for (const auto& c : cases) {
    auto page = library(c.query, 0, c.limit);
    EXPECT_EQ(static_cast<bool>(page), c.accepted) << c.query.size() << " " << c.limit;
    if (!c.accepted) {
      EXPECT_EQ(page.error(), "Invalid library query.");
    }
  }
}

// Holds the folder picker open until the test lets it go.
class HeldDialogs : public FakeDialogs {
 public:
  // Marks the picker as shown and wakes wait_shown, then blocks until release() before answering
  // the queued choice.
  DialogChoice choose_folder() override {
    std::unique_lock lock(mutex_);
    shown_ = true;
    changed_.notify_all();
    // The predicate covers spurious wakeups and a release that came before the picker was shown.
    changed_.wait(lock, [&] { return released_; });
    return FakeDialogs::choose_folder();
  }
  void wait_shown() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return shown_; });
  }
  // Setting the flag under the mutex before notifying means the waiting picker cannot miss the
  // release.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool shown_ = false;
  bool released_ = false;
};

TEST_F(WorkspaceCommand, OneImportAtATimeWithStatusAndCancelNeverWaitingForTheLock) {
  write_file(root / "music" / "a.wav", "x");
  auto held = std::make_shared<HeldDialogs>();
  app->app->dialogs = held;
  held->push_path(root / "music");

  // start runs the import on another thread and returns a future. Waiting until the picker shows
  // means the first import is under way before the second is tried.
  auto running = app->start(studio_import, "studio_import", "{}");
  held->wait_shown();
  EXPECT_EQ(answer_text(app->import()), "error: An import is already running.");
  {
    // Status and cancel are answered while another operation holds the database.
    auto db = workspace->database().lock();
    ASSERT_TRUE(db);
    // Count is 0 because the walk has not begun while the picker is still open.
    EXPECT_EQ(answer_text(app->workspace(Json{{"operation", "importStatus"}})), R"({"count":0,"running":true})");
  }
  held->release();
  auto answer = running.get();
  EXPECT_EQ(answer_text(answer), R"({"cancelled":false,"count":1,"errors":[]})");
  EXPECT_EQ(answer_text(app->workspace(Json{{"operation", "importStatus"}})), R"({"count":1,"running":false})");

  // A cancel sent while nothing runs does not reach the next import.
  {
    auto db = workspace->database().lock();
    // Cancel answers null while the lock is held and nothing runs.
    EXPECT_EQ(answer_text(app->workspace(Json{{"operation", "cancelImport"}})), "null");
  }
  // The cancel flag is left set, yet the import below must still finish with its file counted.
  EXPECT_TRUE(workspace->import_cancel.load());
  // Switches back to the ordinary scripted dialogs for the follow-up import.
  app->app->dialogs = app->dialogs;
  app->dialogs->push_path(root / "music");
  EXPECT_EQ(answer_text(app->import()), R"({"cancelled":false,"count":1,"errors":[]})");
}

TEST_F(WorkspaceCommand, TheImportPickerOutcomes) {
  // A dismissal counts as a cancelled import with nothing done, and a choice that is not a path is
  // an error.
  app->dialogs->push_dismissed();
  app->dialogs->push_not_a_path();
  EXPECT_EQ(answer_text(app->import()), R"({"cancelled":true,"count":0,"errors":[]})");
  EXPECT_EQ(answer_text(app->import()), "error: Invalid folder selection.");
  // Neither outcome leaves the running flag set.
  EXPECT_FALSE(workspace->import_running.load());
}

class DyingDialogs : public FakeDialogs {
 public:
  // Throws inside the import worker instead of returning a choice.
  DialogChoice choose_folder() override { throw std::runtime_error("picker crashed"); }
};

TEST_F(WorkspaceCommand, AnImportWhoseWorkerDiesAnswersTheFixedTextAndFreesTheNextImport) {
  app->app->dialogs = std::make_shared<DyingDialogs>();
  // The exception text is not passed on; the answer is a fixed text.
  EXPECT_EQ(answer_text(app->import()), "error: Import worker failed.");
  EXPECT_FALSE(workspace->import_running.load());
  app->app->dialogs = app->dialogs;
  // With no choice queued, the next import answers as cancelled, which shows it was allowed to
  // start.
  EXPECT_EQ(answer_text(app->import()), R"({"cancelled":true,"count":0,"errors":[]})");
}

TEST_F(WorkspaceCommand, ImportStatusShowsAGrowingCountDuringTheWalk) {
  for (int i = 0; i < 6; ++i) write_file(root / "music" / (std::to_string(i) + ".wav"), "x");
  std::vector<std::string> seen;
  ImportOptions options;
  // on_collected receives the growing count as files are found. Asking for status at counts 2, 4
  // and 6 shows the published count rising during the walk. running stays false for this direct
  // import_directory call.
  options.on_collected = [&](std::uint64_t count) {
    if (count % 2 == 0) seen.push_back(answer_text(app->workspace(Json{{"operation", "importStatus"}})));
  };
  ASSERT_TRUE(import_directory(*workspace, root / "music", options));
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"count":2,"running":false})", R"({"count":4,"running":false})",
                                            R"({"count":6,"running":false})"}));
}

}  // namespace
