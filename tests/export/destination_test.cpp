/*
 * Exercises Destination from creation to publish. create checks the target path and free space,
 * then makes an empty temporary file beside the target. take_file hands that file out once, and
 * publish moves the temporary over the target. FailingOps is passed to create to report chosen
 * free space or fail named calls. The same object is consulted again at publish, so a test can arm
 * a failure after creation. Most tests compare directory listings before and after, to show what
 * each failure leaves on disk.
 */
#include "export/destination.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "export_fixture.hpp"

using namespace halvane_lib;
using namespace halvane_lib::export_;
using namespace export_test;

namespace {

// Writes `bytes` into the destination's file and closes it, as every writer does before publishing.
void fill(Destination& destination, const std::string& bytes) {
  // take_file answers a file only on its first call, so each destination can be filled once.
  auto file = destination.take_file();
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->write(bytes));
}

TEST(Destination, TargetsAreCheckedBeforeAnythingIsCreated) {
  TempDir dir;
  write_file(dir / "existing.wav", "old");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "existing.wav", dir / "link.wav");
  fs::create_symlink(dir / "nowhere.wav", dir / "dangling.wav");

  struct Case {
    fs::path target;
    std::string message;  // empty: accepted
  };
  // Symbolic links are refused whether or not they point anywhere. The root, a directory and a
  // path ending in a slash are invalid. An existing regular file is accepted so that it can be
  // replaced.
  const Case cases[] = {
      {dir / "missing.wav", ""},
      {dir / "existing.wav", ""},
      {dir / "link.wav", "Select a regular export file, not a symbolic link."},
      {dir / "dangling.wav", "Select a regular export file, not a symbolic link."},
      {"/", "Invalid export destination."},
      {dir / "folder", "Invalid export destination."},
      {dir.path().string() + "/", "Invalid export destination."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.string());
    // The listing taken before each case is compared after a refusal, proving a refused target
    // leaves no temporary behind. Accepted cases delete their temporary so the next case starts
    // from the same listing.
    auto before = dir.names();
    auto destination = Destination::create(c.target, 0);
    if (c.message.empty()) {
      ASSERT_TRUE(destination) << destination.error();
      EXPECT_EQ(destination->target(), c.target);
      // The temporary sits in the target's own directory, so publishing is a rename within that
      // directory.
      EXPECT_EQ(destination->temporary().parent_path(), c.target.parent_path());
      EXPECT_TRUE(fs::exists(destination->temporary()));
      fs::remove(destination->temporary());
    } else {
      ASSERT_FALSE(destination);
      EXPECT_EQ(destination.error(), c.message);
      EXPECT_EQ(dir.names(), before);
    }
  }
}

TEST(Destination, TemporaryNameCarriesProcessAndClock) {
  TempDir dir;
  auto destination = Destination::create(dir / "set.csv", 0);
  ASSERT_TRUE(destination);
  std::string name = destination->temporary().filename().string();
  // A dot-prefixed name with the current pid and a number of at least 19 digits with no leading
  // zero. It ends in .partial.wav even though this target is a .csv.
  std::regex pattern("\\.hv-render-" + std::to_string(::getpid()) + "-[1-9][0-9]{18,}\\.partial\\.wav");
  EXPECT_TRUE(std::regex_match(name, pattern)) << name;
  // At creation the temporary already exists as an empty regular file.
  struct stat info{};
  ASSERT_EQ(::stat(destination->temporary().c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_size, 0);
}

TEST(Destination, FreeSpaceMustCoverReservePlusMargin) {
  TempDir dir;
  struct Case {
    std::uint64_t reserve;
    std::uint64_t free;
    bool accepted;
  };
  // Acceptance needs free >= reserve + kDestinationMargin. Exactly equal passes and one byte less
  // fails, including at reserve 0. The UINT64_MAX row would wrap a 64-bit sum, and it expects
  // refusal rather than a wrapped pass.
  const Case cases[] = {
      {1'000, 1'000 + kDestinationMargin, true},
      {1'000, 1'000 + kDestinationMargin - 1, false},
      {0, kDestinationMargin, true},
      {0, kDestinationMargin - 1, false},
      {17'280'000, 17'280'000 + kDestinationMargin, true},
      {UINT64_MAX, UINT64_MAX, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.reserve) + " / " + std::to_string(c.free));
    FailingOps ops;
    // With no failing step, FailingOps only rewrites statvfs output (f_frsize 1, f_bavail = free),
    // so the reported free space is exactly c.free bytes.
    ops.free_bytes = c.free;
    auto destination = Destination::create(dir / "out.wav", c.reserve, ops);
    if (c.accepted) {
      ASSERT_TRUE(destination) << destination.error();
      fs::remove(destination->temporary());
    } else {
      ASSERT_FALSE(destination);
      EXPECT_EQ(destination.error(), "Not enough disk space at the export destination.");
      // A refusal for space leaves the directory empty, so the check runs before the temporary is
      // created.
      EXPECT_TRUE(dir.names().empty());
    }
  }
}

TEST(Destination, CreationFailuresAnswerTheirMessages) {
  TempDir dir;
  {
    FailingOps ops("statvfs");
    auto destination = Destination::create(dir / "out.wav", 0, ops);
    ASSERT_FALSE(destination);
    EXPECT_EQ(destination.error(), "Cannot check destination disk space.");
  }
  {
    FailingOps ops("open");
    auto destination = Destination::create(dir / "out.wav", 0, ops);
    ASSERT_FALSE(destination);
    EXPECT_EQ(destination.error(), "Cannot create an export at that destination.");
  }
  {
    // A missing parent folder gives the disk-space message rather than the creation message, so
    // the space check comes before the open.
    auto destination = Destination::create(dir / "no-such-folder" / "out.wav", 0);
    ASSERT_FALSE(destination);
    EXPECT_EQ(destination.error(), "Cannot check destination disk space.");
  }
  EXPECT_TRUE(dir.names().empty());
}

TEST(Destination, FileIsHandedOutOnce) {
  TempDir dir;
  auto destination = Destination::create(dir / "out.wav", 0);
  ASSERT_TRUE(destination);
  EXPECT_TRUE(destination->has_file());
  auto first = destination->take_file();
  EXPECT_TRUE(first.has_value());
  EXPECT_FALSE(destination->take_file().has_value());
  EXPECT_FALSE(destination->has_file());
}

// Dropping an unpublished destination neither publishes nor deletes: the temporary stays and the
// target never appears.
TEST(Destination, DroppedDestinationKeepsItsTemporaryFile) {
  TempDir dir;
  fs::path temporary;
  {
    auto destination = Destination::create(dir / "out.wav", 0);
    ASSERT_TRUE(destination);
    temporary = destination->temporary();
    auto file = destination->take_file();
  }
  EXPECT_TRUE(fs::exists(temporary));
  EXPECT_FALSE(fs::exists(dir / "out.wav"));
}

TEST(Destination, PublishReplacesAnExistingFile) {
  TempDir dir;
  write_file(dir / "set.wav", "older contents");
  auto destination = Destination::create(dir / "set.wav", 0);
  ASSERT_TRUE(destination);
  fill(*destination, "new bytes");
  ASSERT_TRUE(destination->publish());
  EXPECT_EQ(read_file(dir / "set.wav"), "new bytes");
  // Only set.wav remains, so publish consumed the temporary while replacing the older contents.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"set.wav"});
}

TEST(Destination, PublishFailuresLeaveWhatTheirMessageSays) {
  struct Case {
    std::string failing;
    std::string message;
    bool temporary_stays;
    bool target_written;
  };
  // An open or fsync failure leaves both files as they were. A rename failure keeps the rendered
  // temporary beside the untouched target. A dir-fsync failure comes after the rename, so the
  // target already holds the new bytes and the temporary is gone, yet publish still reports
  // failure.
  const Case cases[] = {
      {"open", "Cannot flush the rendered file.", true, false},
      {"fsync", "Cannot flush the rendered file.", true, false},
      {"rename", "Cannot publish the rendered file. The partial file was retained.", true, false},
      {"dir-fsync", "Cannot confirm the export directory was flushed.", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    TempDir dir;
    write_file(dir / "set.wav", "previous");
    FailingOps ops;
    auto destination = Destination::create(dir / "set.wav", 0, ops);
    ASSERT_TRUE(destination);
    fill(*destination, "rendered");
    // The failure is armed only after create and fill, so those steps run with the same ops object
    // and succeed.
    ops.failing = c.failing;
    auto published = destination->publish();
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error(), c.message);
    EXPECT_EQ(fs::exists(destination->temporary()), c.temporary_stays);
    if (c.temporary_stays) {
      EXPECT_EQ(read_file(destination->temporary()), "rendered");
    }
    EXPECT_EQ(read_file(dir / "set.wav"), c.target_written ? "rendered" : "previous");
  }
}

TEST(Destination, TargetThatBecameADirectoryFailsAtTheRename) {
  TempDir dir;
  auto destination = Destination::create(dir / "set.wav", 0);
  ASSERT_TRUE(destination);
  fill(*destination, "rendered");
  // The target becomes a non-empty directory after create's checks have passed, so only the rename
  // catches it.
  fs::create_directory(dir / "set.wav");
  fs::create_directory(dir / "set.wav" / "inside");
  auto published = destination->publish();
  ASSERT_FALSE(published);
  EXPECT_EQ(published.error(), "Cannot publish the rendered file. The partial file was retained.");
  EXPECT_EQ(read_file(destination->temporary()), "rendered");
}

}  // namespace
