#pragma once
// Durable writes: a temporary sibling created exclusively, filled by a loop that survives EINTR and short
// writes, flushed to the device, renamed over the target and followed by a sync of the directory.
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace halvane_lib {

// The system calls a durable write makes, so that tests can fail any one of them.
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual int open(const char* path, int flags, mode_t mode);
  virtual ssize_t write(int fd, const void* data, std::size_t size);
  virtual int fsync(int fd);
  virtual int close(int fd);
  virtual int rename(const char* from, const char* to);
  virtual int unlink(const char* path);
  // Used by export destinations (free-space check) and WAV header updates.
  virtual int statvfs(const char* path, struct ::statvfs* out);
  virtual ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset);
};

FileOps& system_file_ops();

// Refuses a target that is a symbolic link (dangling or not).
Status refuse_symlink_target(const std::filesystem::path& target);

// A temporary file beside its target. Dropped without `publish`, it is closed and removed.
class DurableTemp {
 public:
  static Result<DurableTemp> create(const std::filesystem::path& temp_path, FileOps& ops = system_file_ops());
  DurableTemp(DurableTemp&& other) noexcept;
  DurableTemp& operator=(DurableTemp&&) = delete;
  ~DurableTemp();

  Status write(std::span<const std::byte> bytes);
  Status write(std::string_view text) {
    return write(std::as_bytes(std::span<const char>(text.data(), text.size())));
  }
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // Full sync, close, rename over `target`, sync of the target's directory. On failure the temporary file
  // is removed unless the rename already happened.
  Status publish(const std::filesystem::path& target);
  // Keeps the temporary file when the object is dropped (a recovery file, say).
  void keep() { keep_ = true; }

 private:
  DurableTemp(int fd, std::filesystem::path path, FileOps& ops) : fd_(fd), path_(std::move(path)), ops_(&ops) {}
  int fd_;
  std::filesystem::path path_;
  FileOps* ops_;
  bool keep_ = false;
  bool done_ = false;
};

// Syncs a directory so that a rename inside it survives a power cut.
Status sync_directory(const std::filesystem::path& directory, FileOps& ops = system_file_ops());

// The whole durable write of `bytes` to `target` through the temporary sibling `temp_name`.
Status durable_write(const std::filesystem::path& target, std::string_view temp_name, std::string_view bytes,
                     FileOps& ops = system_file_ops());

}  // namespace halvane_lib
