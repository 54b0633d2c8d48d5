/*
 * Writes a file durably through a temporary sibling. create opens it exclusively without following
 * links, write loops until every byte is accepted, and publish syncs, closes, renames over the
 * target and syncs the directory. Every system call goes through a FileOps object so tests can
 * make any one fail. The temporary owns its descriptor and removes its file when dropped before
 * the rename, unless told to keep it.
 */
#include "common/durable_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace halvane_lib {

int FileOps::open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
ssize_t FileOps::write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
int FileOps::fsync(int fd) { return ::fsync(fd); }
int FileOps::close(int fd) { return ::close(fd); }
int FileOps::rename(const char* from, const char* to) { return ::rename(from, to); }
int FileOps::unlink(const char* path) { return ::unlink(path); }
int FileOps::statvfs(const char* path, struct ::statvfs* out) { return ::statvfs(path, out); }
ssize_t FileOps::pwrite(int fd, const void* data, std::size_t size, off_t offset) {
  return ::pwrite(fd, data, size, offset);
}

FileOps& system_file_ops() {
  static FileOps ops;
  return ops;
}

namespace {
std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }
}  // namespace

Status refuse_symlink_target(const std::filesystem::path& target) {
  struct stat info{};
  if (::lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return fail("target is a symbolic link");
  return {};
}

Result<DurableTemp> DurableTemp::create(const std::filesystem::path& temp_path, FileOps& ops) {
  // O_EXCL makes an existing file at that path, even a leftover temporary, fail the create instead
  // of being reused.
  int fd = ops.open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return fail(errno_text("create"));
  return DurableTemp(fd, temp_path, ops);
}

// The moved-from object is left with no descriptor and marked done, so its destructor neither
// closes nor unlinks anything.
DurableTemp::DurableTemp(DurableTemp&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      ops_(other.ops_),
      keep_(other.keep_),
      done_(std::exchange(other.done_, true)) {}

DurableTemp::~DurableTemp() {
  if (fd_ >= 0) ops_->close(fd_);
  if (!done_ && !keep_) ops_->unlink(path_.c_str());
}

Status DurableTemp::write(std::span<const std::byte> bytes) {
  const std::byte* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t wrote = ops_->write(fd_, data, left);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return fail(errno_text("write"));
    }
    // Without this check, a zero return would make the loop spin forever.
    if (wrote == 0) return fail("write: no progress");
    data += wrote;
    left -= static_cast<std::size_t>(wrote);
  }
  return {};
}

Status DurableTemp::publish(const std::filesystem::path& target) {
  if (ops_->fsync(fd_) != 0) return fail(errno_text("sync"));
  // The descriptor is taken out before close so the destructor never closes it a second time; the
  // file is still unlinked on a failed close, since done_ is not yet set.
  int fd = std::exchange(fd_, -1);
  if (ops_->close(fd) != 0) return fail(errno_text("close"));
  if (ops_->rename(path_.c_str(), target.c_str()) != 0) return fail(errno_text("rename"));
  done_ = true;
  // A failure here comes after the rename: the target already holds the new bytes, and only
  // whether they survive a power cut is unknown.
  return sync_directory(target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path(), *ops_);
}

Status sync_directory(const std::filesystem::path& directory, FileOps& ops) {
  int fd = ops.open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return fail(errno_text("open directory"));
  int rc = ops.fsync(fd);
  // errno is saved because close may overwrite it before the sync failure is reported.
  int saved = errno;
  ops.close(fd);
  if (rc != 0) {
    errno = saved;
    return fail(errno_text("sync directory"));
  }
  return {};
}

Status durable_write(const std::filesystem::path& target, std::string_view temp_name, std::string_view bytes,
                     FileOps& ops) {
  if (auto refused = refuse_symlink_target(target); !refused) return refused;
  auto temp = DurableTemp::create(target.parent_path() / std::string(temp_name), ops);
  if (!temp) return fail(temp.error());
  if (auto wrote = temp->write(bytes); !wrote) return wrote;
  return temp->publish(target);
}

}  // namespace halvane_lib
