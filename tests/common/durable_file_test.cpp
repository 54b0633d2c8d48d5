/*
 * Tests durable_write, which writes a target through a named temporary file and an injectable
 * FileOps. A test subclass fails one chosen step or splits writes into short, interrupted pieces.
 * The checks cover complete writes despite short and interrupted writes, keeping the old value
 * with no leftover temporary after any failed step, and refusing symbolic-link targets and
 * temporary names that already exist.
 */
#include "common/durable_file.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace halvane_lib;
namespace fs = std::filesystem;

namespace {

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/hv-durable-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Fails the named step once, and writes at most 3 bytes at a time to prove the write loop.
class FailingOps : public FileOps {
 public:
  explicit FailingOps(std::string step) : step_(std::move(step)) {}
  ssize_t write(int fd, const void* data, std::size_t size) override {
    if (step_ == "write") return errno = EIO, -1;
    // Calls alternate between a real write and an EINTR failure, starting with a real write. The
    // 17-byte JSON text therefore takes six successful writes of 3, 3, 3, 3, 3 and 2 bytes, with
    // an EINTR between each pair.
    if (interrupt_next_) {
      interrupt_next_ = false;
      errno = EINTR;
      return -1;
    }
    interrupt_next_ = true;
    return FileOps::write(fd, data, std::min<std::size_t>(size, 3));
  }
  int fsync(int fd) override { return step_ == "fsync" ? (errno = EIO, -1) : FileOps::fsync(fd); }
  int rename(const char* from, const char* to) override {
    return step_ == "rename" ? (errno = EXDEV, -1) : FileOps::rename(from, to);
  }

 private:
  std::string step_;
  bool interrupt_next_ = false;
};

// Counts directory entries, so a count of 1 shows that only the target remains and no temporary
// was left behind.
std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

}  // namespace

TEST(DurableWrite, ShortAndInterruptedWritesStillWriteEverything) {
  TempDir dir;
  FailingOps ops("none");
  ASSERT_TRUE(durable_write(dir.path() / "value.json", ".tmp-1", "{\"hello\":\"world\"}", ops));
  EXPECT_EQ(read(dir.path() / "value.json"), "{\"hello\":\"world\"}");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST(DurableWrite, AFailedStepLeavesNoTemporaryFileAndTheOldValue) {
  // Each failing step gets its own fresh directory holding an old value, so one case cannot leave
  // files behind for the next.
  for (const char* step : {"write", "fsync", "rename"}) {
    TempDir dir;
    std::ofstream(dir.path() / "value.json") << "old";
    FailingOps ops(step);
    EXPECT_FALSE(durable_write(dir.path() / "value.json", ".tmp-1", "new", ops)) << step;
    EXPECT_EQ(read(dir.path() / "value.json"), "old") << step;
    EXPECT_EQ(entries(dir.path()), 1u) << step;
  }
}

TEST(DurableWrite, RefusesASymbolicLinkTargetAndAnExistingTemporary) {
  TempDir dir;
  std::ofstream(dir.path() / "real") << "keep";
  fs::create_symlink(dir.path() / "real", dir.path() / "link");
  // The dangling link tests that a write does not create a missing file by following the link.
  fs::create_symlink(dir.path() / "missing", dir.path() / "dangling");
  EXPECT_FALSE(durable_write(dir.path() / "link", ".tmp", "x"));
  EXPECT_FALSE(durable_write(dir.path() / "dangling", ".tmp", "x"));
  EXPECT_EQ(read(dir.path() / "real"), "keep");
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
  // A temporary name that already exists must be refused, and the other writer's file must be left
  // as it was.
  std::ofstream(dir.path() / ".busy") << "other writer";
  EXPECT_FALSE(durable_write(dir.path() / "value", ".busy", "x"));
  EXPECT_EQ(read(dir.path() / ".busy"), "other writer");
}
