/*
 * Exercises import_directory, which walks a chosen music folder, keeps files whose extension names
 * one of four audio formats and writes one tracks row per file into the workspace database. Each
 * test opens a fresh workspace in a temporary directory and reads the tracks table back as text
 * through RawDb. ImportOptions hooks let a test swap the directory lister, watch files being
 * collected or rows being written, and set the workspace's import_cancel flag partway through. A
 * refused or cancelled import must leave the table exactly as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "workspace_fixture.hpp"

using namespace halvane_lib;
using namespace halvane_lib::workspace;
using namespace halvane_test;

namespace {

constexpr const char* kDbMessage =
    "Local project database unavailable. Check disk space and restart; recovery history is preserved.";
constexpr const char* kCancelled = "Import cancelled. Saved library unchanged.";

class FolderImport : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace = open_workspace(temp.path() / "ws");
    ASSERT_TRUE(workspace);
    // The temporary path is canonicalised so that stored paths, which name the real folder,
    // compare equal to the expected ones.
    music = fs::canonical(temp.path()) / "music";
    fs::create_directories(music);
  }
  fs::path database() const { return temp.path() / "ws" / "workspace.sqlite3"; }
  // Dumps every column of every track in path order; the tests use it as a before-and-after
  // snapshot.
  std::string table() {
    return RawDb(database()).rows(
        "SELECT id,path,name,source,relative_path,fingerprint,analysis,error FROM tracks ORDER BY path");
  }
  std::string names() { return RawDb(database()).rows("SELECT relative_path FROM tracks ORDER BY relative_path"); }

  TempDir temp;
  fs::path music;
  std::shared_ptr<Workspace> workspace;
};

TEST_F(FolderImport, TakesTheFourFormatsByExtensionWhateverTheirCase) {
  // Seven files are taken: five top-level names ending in wav, mp3, flac, aiff or aif in any case,
  // ._x.mp3 whose extension is still mp3, and the nested track.flac. Skipped are a name with no
  // extension, a name that is only .mp3, a .txt ending and an extension with bytes before mp3.
  for (const char* name : {"a.WAV", "b.Mp3", "c.flac", "d.aiff", "e.aif", "f.ogg", "g", "._x.mp3", ".mp3", "h.mp3.txt",
                           "i.\xC3\xA9mp3"}) {
    write_file(music / name, "x");
  }
  write_file(music / "Artist" / "Album" / "track.flac", "y");
  auto result = import_directory(*workspace, music);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(write_json(*result), R"({"cancelled":false,"count":7,"errors":[]})");
  // Relative paths sort bytewise, so the leading dot and the upper-case A come before lower-case
  // names.
  EXPECT_EQ(names(), "._x.mp3\nArtist/Album/track.flac\na.WAV\nb.Mp3\nc.flac\nd.aiff\ne.aif");

  RawDb db(database());
  // The source column holds the name of the chosen folder.
  EXPECT_EQ(db.rows("SELECT DISTINCT source FROM tracks"), "music");
  const fs::path track = music / "Artist" / "Album" / "track.flac";
  EXPECT_EQ(db.rows("SELECT id,path,name,fingerprint,analysis,error FROM tracks WHERE name='track.flac'"),
            track_id(track) + "|" + track.native() + "|track.flac|" + track_fingerprint(track).value() +
                "|<null>|<null>");
}

TEST_F(FolderImport, LinksInsideAreSkippedAndAFolderChosenThroughALinkIsTheRealOne) {
  write_file(music / "real.wav", "x");
  write_file(temp.path() / "outside" / "far.wav", "x");
  fs::create_symlink(music / "real.wav", music / "alias.wav");
  fs::create_directory_symlink(temp.path() / "outside", music / "linked-folder");
  fs::create_directory_symlink(music, temp.path() / "shortcut");
  ::mkfifo((music / "pipe.wav").c_str(), 0644);

  // The symlinked file, the symlinked folder and the named pipe are all skipped, leaving only
  // real.wav. The stored path and source come from the folder the shortcut points to.
  auto result = import_directory(*workspace, temp.path() / "shortcut");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["count"], 1);
  RawDb db(database());
  EXPECT_EQ(db.rows("SELECT path,source,relative_path FROM tracks"), (music / "real.wav").native() + "|music|real.wav");
}

TEST_F(FolderImport, ReimportKeepsIdsAndAnalysesDropsOnlyChangedOnesAndNeverDeletes) {
  write_file(music / "keep.wav", "k");
  write_file(music / "change.wav", "c");
  write_file(music / "leave.wav", "l");
  ASSERT_TRUE(import_directory(*workspace, music));
  for (const char* name : {"keep.wav", "change.wav", "leave.wav"}) {
    ASSERT_TRUE(workspace->analysis(track_id(music / name), analysis_value(5)));
  }
  const std::string kept = RawDb(database()).rows("SELECT id,path,analysis FROM tracks ORDER BY id");
  // Every row is first marked as failed, to show that reimporting unchanged files clears the error
  // while keeping ids, paths and analyses.
  RawDb(database()).exec("UPDATE tracks SET error='Source changed. Reimport and analyze the track.'");
  ASSERT_TRUE(import_directory(*workspace, music));
  EXPECT_EQ(RawDb(database()).rows("SELECT id,path,analysis FROM tracks ORDER BY id"), kept);
  EXPECT_EQ(RawDb(database()).rows("SELECT count(*) FROM tracks WHERE analysis IS NOT NULL AND error IS NULL"), "3");

  // Touching change.wav makes the import treat it as changed and drop its analysis. leave.wav is
  // moved away, so only two files are counted, yet its row stays with its analysis.
  touch(music / "change.wav");
  fs::rename(music / "leave.wav", temp.path() / "leave.wav");
  auto result = import_directory(*workspace, music);
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["count"], 2);
  RawDb db(database());
  EXPECT_EQ(db.rows("SELECT name, analysis IS NULL FROM tracks ORDER BY name"),
            "change.wav|1\nkeep.wav|0\nleave.wav|0");
  // Three 64-character ids joined by two newlines give 3 * 64 + 2 = 194 characters, so no row was
  // deleted.
  EXPECT_EQ(db.rows("SELECT id FROM tracks ORDER BY id").size(), 3 * 64 + 2u);
}

TEST_F(FolderImport, EmptyFolderFileAndMissingFolder) {
  auto empty = import_directory(*workspace, music);
  ASSERT_TRUE(empty);
  EXPECT_EQ(write_json(*empty), R"({"cancelled":false,"count":0,"errors":[]})");
  write_file(temp.path() / "file.wav", "x");
  EXPECT_EQ(import_directory(*workspace, temp.path() / "file.wav").error(), "Selected folder cannot be read.");
  EXPECT_EQ(import_directory(*workspace, temp.path() / "missing").error(), "Folder unavailable.");
}

// Lists like the system, except that folders whose name starts with "locked" cannot be opened and
// entries named "broken" cannot be read.
class LockedFolders : public DirectoryLister {
 public:
  // Returning false reports that the folder cannot be opened. An entry passed on with its third
  // field true is counted by the import as an unreadable entry.
  bool list(const fs::path& folder, const std::function<bool(const DirectoryEntry&)>& each) override {
    if (folder.filename().native().starts_with("locked")) return false;
    return DirectoryLister::list(folder, [&](const DirectoryEntry& entry) {
      if (entry.name == "broken") return each(DirectoryEntry{entry.name, entry.type, true});
      return each(entry);
    });
  }
};

TEST_F(FolderImport, UnreadableSubfoldersAndEntriesAreCountedUpToOneHundred) {
  write_file(music / "song.mp3", "x");
  write_file(music / "broken", "x");
  fs::create_directories(music / "locked-one");
  LockedFolders lister;
  ImportOptions options;
  options.lister = &lister;
  auto few = import_directory(*workspace, music, options);
  ASSERT_TRUE(few) << few.error();
  EXPECT_EQ(write_json(*few),
            R"({"cancelled":false,"count":1,"errors":["A directory entry could not be read.","A subfolder could not be read."]})")
      << "the entry fails while the root is listed, the subfolder when it is taken later";

  // With 150 more locked folders there are 152 failures (locked-one, these 150 and the broken
  // entry). The errors list stops at 100, and the one readable song is still counted.
  for (int i = 0; i < 150; ++i) fs::create_directories(music / ("locked" + std::to_string(i)));
  auto many = import_directory(*workspace, music, options);
  ASSERT_TRUE(many);
  EXPECT_EQ((*many)["errors"].size(), 100u);
  EXPECT_EQ((*many)["count"], 1);
  // The chosen folder itself cannot be read: no partial result.
  EXPECT_EQ(import_directory(*workspace, music / "locked7", options).error(), "Selected folder cannot be read.");
}

TEST_F(FolderImport, ACancelDuringTheWalkOrTheWriteLeavesTheTableByteIdentical) {
  // Thirty files are spread over d0, d1 and d2, with i % 3 picking the folder, so the walk crosses
  // several subfolders.
  for (int i = 0; i < 30; ++i) write_file(music / ("d" + std::to_string(i % 3)) / (std::to_string(i) + ".wav"), "x");
  write_file(temp.path() / "first" / "old.wav", "x");
  ASSERT_TRUE(import_directory(*workspace, temp.path() / "first"));
  const std::string before = table();

  ImportOptions during_walk;
  // Cancelling when the fifth file is collected stops the walk, and import_count keeps the number
  // it reached.
  during_walk.on_collected = [&](std::uint64_t count) {
    if (count == 5) workspace->import_cancel.store(true);
  };
  EXPECT_EQ(import_directory(*workspace, music, during_walk).error(), kCancelled);
  EXPECT_EQ(workspace->import_count.load(), 5u);
  EXPECT_EQ(table(), before);

  workspace->import_cancel.store(false);
  ImportOptions during_write;
  // The flag is set when row index 20 of the 30 is reached, yet no row of this import may remain
  // afterwards.
  during_write.on_row = [&](std::size_t index) {
    if (index == 20) workspace->import_cancel.store(true);
  };
  EXPECT_EQ(import_directory(*workspace, music, during_write).error(), kCancelled);
  EXPECT_EQ(table(), before);
  workspace->import_cancel.store(false);
  ASSERT_TRUE(import_directory(*workspace, music));
  // 30 files from music plus old.wav from the first import.
  EXPECT_EQ(RawDb(database()).rows("SELECT count(*) FROM tracks"), "31");
}

TEST_F(FolderImport, AnIdHeldByAnotherPathFailsTheWholeImport) {
  write_file(music / "a.wav", "x");
  write_file(music / "b.wav", "x");
  // The row of a track relinked elsewhere still carries the id of this path.
  RawDb(database()).exec("INSERT INTO tracks(id,path,name,source,relative_path,fingerprint) VALUES('" +
                         track_id(music / "b.wav") + "','/elsewhere/b.wav','b.wav','Relinked music','b.wav','1:None')");
  const std::string before = table();
  // The id clash on b.wav fails the whole import with the database message, and a.wav is not
  // written either.
  EXPECT_EQ(import_directory(*workspace, music).error(), kDbMessage);
  EXPECT_EQ(table(), before);
}

TEST_F(FolderImport, APoisonedLockIsFoundAfterTheWalk) {
  write_file(music / "a.wav", "x");
  workspace->database().poison();
  // The poisoned database lock is reported as storage busy rather than with the database message.
  EXPECT_EQ(import_directory(*workspace, music).error(), "Project storage busy.");
}

}  // namespace
