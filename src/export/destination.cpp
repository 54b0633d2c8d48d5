/*
 * Writes exports through a temporary sibling file. create refuses link and directory targets,
 * checks free space and creates the temporary file exclusively with DurableTemp. A writer takes
 * the file once through take_file and writes it. publish then syncs the temporary file, renames it
 * over the target and syncs the directory. The free-space check, the reopen, the sync and the
 * rename go through FileOps, so tests can fail single calls. lstat and the clock are called
 * directly.
 */
#include "export/destination.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace halvane_lib::export_ {

namespace {

// The parent exists only when the last component is a real name, "." or ".." (not "/" or "dir/").
std::optional<std::filesystem::path> parent_of(const std::filesystem::path& target) {
  // Examples: "out/set.wav" gives "out", "set.wav" gives ".", and "out/" gives nothing.
  if (!target.has_filename()) return std::nullopt;
  std::filesystem::path parent = target.parent_path();
  if (parent.empty()) return std::filesystem::path(".");
  return parent;
}

// std::to_string has no 128-bit overload. Digits are prepended from the lowest, so 1234 builds
// "4", "34", "234", "1234".
std::string decimal(unsigned __int128 value) {
  if (value == 0) return "0";
  std::string digits;
  while (value > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return digits;
}

// Only an interrupted call (EINTR) is retried; any other failure is returned as is.
int fsync_retrying(FileOps& ops, int fd) {
  int rc;
  do {
    rc = ops.fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

Destination::Destination(std::filesystem::path target, std::filesystem::path temporary, DurableTemp file,
                         FileOps& ops)
    : target_(std::move(target)), temporary_(std::move(temporary)), file_(std::move(file)), ops_(&ops) {}

Result<std::string> Destination::temporary_name() {
  struct timespec now{};
  // A negative tv_sec is refused, so the unsigned casts below keep the value.
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return fail("System clock unavailable.");
  // 128-bit arithmetic, so seconds × 10^9 cannot overflow.
  unsigned __int128 nanos = static_cast<unsigned __int128>(now.tv_sec) * 1'000'000'000u +
                            static_cast<unsigned __int128>(now.tv_nsec);
  return ".hv-render-" + std::to_string(::getpid()) + "-" + decimal(nanos) + ".partial.wav";
}

Result<Destination> Destination::create(std::filesystem::path target, std::uint64_t reserve, FileOps& ops) {
  struct stat info{};
  // lstat does not follow links, so a link is seen as itself. A target that does not exist yet
  // passes.
  if (::lstat(target.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) return fail("Select a regular export file, not a symbolic link.");
    // A directory could never be replaced by the rename at the end; refuse it before anything is written.
    if (S_ISDIR(info.st_mode)) return fail("Invalid export destination.");
  }
  auto parent = parent_of(target);
  if (!parent) return fail("Invalid export destination.");

  struct ::statvfs disk{};
  if (ops.statvfs(parent->c_str(), &disk) != 0) return fail("Cannot check destination disk space.");
  // Free bytes are f_bavail × f_frsize, computed in 128 bits so a large disk cannot overflow.
  unsigned __int128 available =
      static_cast<unsigned __int128>(disk.f_bavail) * static_cast<unsigned __int128>(disk.f_frsize);
  unsigned __int128 needed = static_cast<unsigned __int128>(reserve) + kDestinationMargin;
  if (available < needed) return fail("Not enough disk space at the export destination.");

  auto name = temporary_name();
  if (!name) return fail(name.error());
  // For a bare file name, parent_path is empty, so the temporary file is a relative name in the
  // same directory as the target.
  std::filesystem::path temporary = target.parent_path() / *name;

  auto file = DurableTemp::create(temporary, ops);
  if (!file) return fail("Cannot create an export at that destination.");
  // After keep, dropping the handle never deletes the file; removal is left to the caller.
  file->keep();
  return Destination(std::move(target), std::move(temporary), std::move(*file), ops);
}

std::optional<DurableTemp> Destination::take_file() {
  std::optional<DurableTemp> taken;
  if (file_) {
    taken.emplace(std::move(*file_));
    file_.reset();
  }
  return taken;
}

Status Destination::publish() {
  file_.reset();  // a writer that never took the file: close it so the sync sees everything
  // The write handle was closed just above, so a fresh read-only descriptor is opened just to
  // fsync the file's contents.
  int fd = ops_->open(temporary_.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return fail("Cannot flush the rendered file.");
  if (fsync_retrying(*ops_, fd) != 0) {
    ops_->close(fd);
    return fail("Cannot flush the rendered file.");
  }
  ops_->close(fd);
  // A failed rename leaves the synced temporary file in place, which is what kPublishRetained
  // tells the user.
  if (ops_->rename(temporary_.c_str(), target_.c_str()) != 0) {
    return fail(kPublishRetained);
  }
  auto parent = parent_of(target_);
  // A target without a parent (such as "dir/") is published without a directory sync.
  if (!parent) return {};
  if (!sync_directory(*parent, *ops_)) return fail("Cannot confirm the export directory was flushed.");
  return {};
}

}  // namespace halvane_lib::export_
