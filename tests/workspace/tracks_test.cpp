/*
 * Covers how a track is identified and checked. Its id is the SHA-256 of the path text, and its
 * fingerprint is the file size plus modification time, rendered as text. A lookup compares the
 * stored path and fingerprint with the file on disk and answers a separate message for each way a
 * track goes stale. A changed fingerprint also clears the stored analysis and records an error on
 * the row. An analysis write can be guarded by the fingerprint seen when measuring began, so a
 * result for replaced content is refused.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "workspace_fixture.hpp"

using namespace halvane_lib;
using namespace halvane_lib::workspace;
using namespace halvane_test;

namespace {

constexpr const char* kDbMessage =
    "Local project database unavailable. Check disk space and restart; recovery history is preserved.";

// Nanoseconds are brought into the range 0 to 999999999 by borrowing a second. So 0 s and -1 ns
// become -1 s and 999999999 ns, and -3 s with -500000000 ns become -4 s with 500000000 ns. A
// nanosecond part of a full second or more, in either direction, gives None. So does a negative
// nanosecond part with positive seconds.
TEST(TrackFingerprint, TextFormAndTimeNormalisation) {
  const struct {
    std::uint64_t size;
    std::int64_t seconds, nanoseconds;
    const char* expected;
  } cases[] = {
      {1234, 1700000000, 250000000, "1234:Some(SystemTime { tv_sec: 1700000000, tv_nsec: 250000000 })"},
      {0, 0, 0, "0:Some(SystemTime { tv_sec: 0, tv_nsec: 0 })"},
      {7, -86400, 5, "7:Some(SystemTime { tv_sec: -86400, tv_nsec: 5 })"},
      {1, 0, -1, "1:Some(SystemTime { tv_sec: -1, tv_nsec: 999999999 })"},
      {1, -3, -500000000, "1:Some(SystemTime { tv_sec: -4, tv_nsec: 500000000 })"},
      {1, 5, -1, "1:None"},
      {1, 0, -1000000000, "1:None"},
      {1, 0, 1000000000, "1:None"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fingerprint_text(c.size, c.seconds, c.nanoseconds), c.expected) << c.seconds << " " << c.nanoseconds;
  }
}

TEST(TrackFingerprint, ReadsSizeAndModificationTimeOfTheFileItself) {
  TempDir temp;
  const fs::path file = temp.path() / "a.wav";
  write_file(file, "12345");
  // Access and modification times are both set, so the expected text is exact.
  struct timespec times[2] = {{1700000000, 250000000}, {1700000000, 250000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  EXPECT_EQ(track_fingerprint(file).value(), "5:Some(SystemTime { tv_sec: 1700000000, tv_nsec: 250000000 })");
  // The link resolves to its target, so size and time come from the file, not from the link.
  fs::create_symlink(file, temp.path() / "link.wav");
  EXPECT_EQ(track_fingerprint(temp.path() / "link.wav").value(), track_fingerprint(file).value());

  // Times before the epoch appear with negative seconds.
  struct timespec old[2] = {{-1000, 5}, {-1000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
  EXPECT_EQ(track_fingerprint(file).value(), "5:Some(SystemTime { tv_sec: -1000, tv_nsec: 5 })");

  EXPECT_EQ(track_fingerprint(temp.path() / "missing.wav").error(), "Cannot read music metadata.");
  EXPECT_EQ(track_fingerprint(fs::path(std::string("a\0b", 3))).error(), "Cannot read music metadata.");
}

TEST(TrackId, DigestOfThePathTextNotOfTheContent) {
  // The id depends only on the path, so equal content at two paths gives two ids.
  EXPECT_EQ(track_id("/music/a.wav"), sha256_hex("/music/a.wav"));
  EXPECT_NE(track_id("/music/a.wav"), track_id("/music/b.wav"));
  // Bytes that are not UTF-8 are replaced before the digest.
  EXPECT_EQ(track_id(fs::path("/music/\xff.wav")), sha256_hex("/music/\xEF\xBF\xBD.wav"));
}

class TrackLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace = open_workspace(temp.path() / "ws");
    ASSERT_TRUE(workspace);
    // Paths are built from the canonical temp path so that the ids computed by id_of match those
    // stored by the import.
    music = fs::canonical(temp.path()) / "music";
    write_file(music / "one.wav", "first recording");
    write_file(music / "two.wav", "second recording");
    ASSERT_TRUE(import_directory(*workspace, music));
  }
  std::string id_of(const std::string& name) { return track_id(music / name); }
  std::string row(const std::string& name) {
    return RawDb(temp.path() / "ws" / "workspace.sqlite3")
        .rows("SELECT analysis,error FROM tracks WHERE id='" + id_of(name) + "'");
  }

  TempDir temp;
  fs::path music;
  std::shared_ptr<Workspace> workspace;
};

TEST_F(TrackLookup, AUsableTrackAnswersItsStoredPathAndFingerprint) {
  EXPECT_EQ(workspace->track_path(id_of("one.wav")).value(), (music / "one.wav").native());
  auto file = workspace->track_file(id_of("one.wav"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->fingerprint, track_fingerprint(music / "one.wav").value());
}

TEST_F(TrackLookup, EachWayATrackBecomesUnusableAnswersItsMessage) {
  fs::remove(music / "one.wav");
  fs::remove(music / "two.wav");
  // two.wav is replaced by a directory at the same path, which is reported as a changed location
  // rather than as missing.
  fs::create_directory(music / "two.wav");
  EXPECT_EQ(workspace->track_path(std::string(64, '0')).error(), "Track is not in the imported library.");
  EXPECT_EQ(workspace->track_path(id_of("one.wav")).error(),
            "Music is unavailable. Reconnect the drive or relink the track.");
  EXPECT_EQ(workspace->track_path(id_of("two.wav")).error(),
            "Music location changed. Relink the track before reading it.");
}

TEST_F(TrackLookup, AFolderReplacedByALinkToTheSameFilesIsAMovedLocation) {
  fs::rename(music, temp.path() / "moved");
  // The files are unchanged and reachable through the link, yet the track is still refused as
  // moved.
  fs::create_directory_symlink(temp.path() / "moved", music);
  EXPECT_EQ(workspace->track_path(id_of("one.wav")).error(),
            "Music location changed. Relink the track before reading it.");
}

TEST_F(TrackLookup, AChangedFileDropsTheAnalysisMarksTheRowAndKeepsAnswering) {
  ASSERT_TRUE(workspace->analysis(id_of("one.wav"), analysis_value(10)));
  // touch changes the modification time, so the fingerprint no longer matches.
  touch(music / "one.wav");
  // Two rounds show that once the row is marked, the answer and the row stay the same.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(workspace->track_path(id_of("one.wav")).error(),
              "Source audio changed. Reimport and analyze the track before using it.");
    EXPECT_EQ(row("one.wav"), "<null>|Source changed. Reimport and analyze the track.");
  }
  // Reimporting records the new fingerprint and clears both analysis and error.
  ASSERT_TRUE(import_directory(*workspace, music));
  EXPECT_EQ(row("one.wav"), "<null>|<null>");
  EXPECT_TRUE(workspace->track_path(id_of("one.wav")));
}

TEST_F(TrackLookup, StoringAnAnalysisWritesCompactSortedTextAndClearsTheError) {
  touch(music / "one.wav");
  ASSERT_FALSE(workspace->track_path(id_of("one.wav")));
  // An analysis is stored even while the track is marked changed, and storing it clears the error.
  ASSERT_TRUE(workspace->analysis(id_of("one.wav"), Json{{"z", 1}, {"a", Json::array({0.5})}}));
  EXPECT_EQ(row("one.wav"), R"({"a":[0.5],"z":1}|<null>)");
  // An unknown id changes nothing and still succeeds.
  EXPECT_TRUE(workspace->analysis(std::string(64, '0'), analysis_value(1)));
  // Still two rows: an unknown id is not inserted.
  EXPECT_EQ(RawDb(temp.path() / "ws" / "workspace.sqlite3").rows("SELECT count(*) FROM tracks"), "2");
}

TEST_F(TrackLookup, AStoreRequiresTheFingerprintSeenAtLookup) {
  // track_file hands back the fingerprint seen at lookup, which the guarded store later compares
  // with the row.
  auto seen = workspace->track_file(id_of("one.wav"));
  ASSERT_TRUE(seen);
  ASSERT_TRUE(workspace->analysis(id_of("one.wav"), analysis_value(10), seen->fingerprint));
  EXPECT_NE(row("one.wav"), "<null>|<null>");

  // The file changes and is imported again while a measurement of the old content runs.
  touch(music / "one.wav");
  ASSERT_TRUE(import_directory(*workspace, music));
  const std::string before = row("one.wav");
  // The row now holds the reimported fingerprint, so the stale one is refused and the row stays as
  // it was.
  EXPECT_EQ(workspace->analysis(id_of("one.wav"), analysis_value(99), seen->fingerprint).error(),
            "Source audio changed. Reimport and analyze the track before using it.");
  EXPECT_EQ(row("one.wav"), before);
  // An unknown id has no row to compare against, and the guarded store still succeeds.
  EXPECT_TRUE(workspace->analysis(std::string(64, '0'), analysis_value(1), seen->fingerprint));

  // stored_analysis answers an empty value both for a track without analysis and for an unknown
  // id. It fails only when storage cannot be used.
  auto stored = workspace->stored_analysis(id_of("two.wav"));
  ASSERT_TRUE(stored);
  EXPECT_FALSE(*stored);  // never analysed
  ASSERT_TRUE(workspace->analysis(id_of("two.wav"), analysis_value(3)));
  stored = workspace->stored_analysis(id_of("two.wav"));
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->analysis, write_json(analysis_value(3)));
  EXPECT_EQ((*stored)->fingerprint, track_fingerprint(music / "two.wav").value());
  EXPECT_FALSE(*workspace->stored_analysis(std::string(64, '0')));
  workspace->database().poison();
  EXPECT_EQ(workspace->stored_analysis(id_of("two.wav")).error(), "Project storage busy.");
}

TEST_F(TrackLookup, AFailedMarkingUpdateAnswersTheDatabaseMessage) {
  touch(music / "one.wav");
  // The trigger aborts every UPDATE on tracks, so marking the changed row fails, and both the
  // lookup and the analysis store answer the database message.
  RawDb(temp.path() / "ws" / "workspace.sqlite3")
      .exec("CREATE TRIGGER refuse BEFORE UPDATE ON tracks BEGIN SELECT RAISE(ABORT,'no'); END");
  EXPECT_EQ(workspace->track_path(id_of("one.wav")).error(), kDbMessage);
  EXPECT_EQ(workspace->analysis(id_of("one.wav"), analysis_value(1)).error(), kDbMessage);
}

}  // namespace
