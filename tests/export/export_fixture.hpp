#pragma once
// Shared pieces of the recording and export tests: a temporary directory, whole-file reads, a WAV reader
// for the files we write, scripted dialogs and a file-operations seam that fails chosen calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/durable_file.hpp"
#include "lib/frame/app.hpp"

namespace export_test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/hv-export-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  std::vector<std::string> names() const {
    std::set<std::string> sorted;
    for (const auto& entry : fs::directory_iterator(path_)) sorted.insert(entry.path().filename().string());
    return {sorted.begin(), sorted.end()};
  }

 private:
  fs::path path_;
};

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

inline std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes.at(at + i));
  return v;
}

// The samples of one of our WAV files, as signed 24-bit values, left and right interleaved.
inline std::vector<std::int32_t> samples_of(const std::string& bytes, std::size_t data_bytes) {
  std::vector<std::int32_t> out;
  for (std::size_t at = 68; at + 3 <= 68 + data_bytes && at + 3 <= bytes.size(); at += 3) {
    std::uint32_t v = static_cast<std::uint8_t>(bytes[at]) | (static_cast<std::uint8_t>(bytes[at + 1]) << 8) |
                      (static_cast<std::uint8_t>(bytes[at + 2]) << 16);
    if (v & 0x800000) v |= 0xFF000000u;
    out.push_back(static_cast<std::int32_t>(v));
  }
  return out;
}

// Runs a command line made only of our own temporary paths and fixed words; answers its standard output.
inline std::string run_tool(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  ::pclose(pipe);
  return out;
}

// A stereo test tone of `seconds` at `rate`, written by sox.
inline fs::path make_tone(const fs::path& path, int rate, double seconds, int left_hz = 440, int right_hz = 660) {
  std::string command = "sox -q -n -r " + std::to_string(rate) + " -c 2 -b 16 '" + path.string() + "' synth " +
                        std::to_string(seconds) + " sine " + std::to_string(left_hz) + " sine " +
                        std::to_string(right_hz) + " vol 0.5 2>&1";
  run_tool(command);
  return path;
}

// What ffprobe reads from a file: "codec_name=...", "sample_rate=...", ... one per line.
inline std::string probe(const fs::path& path) {
  return run_tool("ffprobe -v error -select_streams a:0 -show_entries "
                  "stream=codec_name,sample_rate,channels,bits_per_sample,duration_ts -of default=nw=1 '" +
                  path.string() + "'");
}

// Answers save dialogs from a script, remembering what each one was asked.
class ScriptedDialogs : public halvane_lib::Dialogs {
 public:
  using Choice = halvane_lib::DialogChoice;
  void push(Choice choice) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.push_back(std::move(choice));
  }
  void push_path(const fs::path& path) { push(Choice{Choice::Kind::path, path}); }
  void push_dismiss() { push(Choice{Choice::Kind::dismissed, {}}); }
  void push_not_a_path() { push(Choice{Choice::Kind::not_a_path, {}}); }

  Choice choose_folder() override { return next(); }
  Choice open_file(const halvane_lib::FileFilter&) override { return next(); }
  Choice save_file(const halvane_lib::FileFilter& filter, const std::string& suggested) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      filters.push_back(filter);
      suggestions.push_back(suggested);
    }
    if (before_answer) before_answer();
    return next();
  }

  std::vector<halvane_lib::FileFilter> filters;
  std::vector<std::string> suggestions;
  std::function<void()> before_answer;
  std::size_t asked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return suggestions.size();
  }

 private:
  Choice next() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (script_.empty()) return Choice{Choice::Kind::dismissed, {}};
    Choice c = script_.front();
    script_.pop_front();
    return c;
  }
  std::mutex mutex_;
  std::deque<Choice> script_;
};

// Fails the named call ("write", "fsync", "dir-fsync", "rename", "open", "statvfs", "pwrite") once it has
// been called `after` times successfully; statvfs can also report a chosen free space.
class FailingOps : public halvane_lib::FileOps {
 public:
  std::string failing;
  int after = 0;
  std::optional<std::uint64_t> free_bytes;
  std::function<void()> on_write;   // runs before every write (a slow or blocked disk)
  std::function<void()> on_pwrite;  // runs before every positioned (header) write
  std::atomic<std::uint64_t> written{0};  // bytes that went through write()

  explicit FailingOps(std::string step = {}, int after_calls = 0) : failing(std::move(step)), after(after_calls) {}

  int open(const char* path, int flags, mode_t mode) override {
    if (should_fail("open")) return errno = EACCES, -1;
    int fd = halvane_lib::FileOps::open(path, flags, mode);
    if (fd >= 0 && (flags & O_DIRECTORY)) {
      std::lock_guard<std::mutex> lock(mutex_);
      directories_.insert(fd);
    }
    return fd;
  }
  ssize_t write(int fd, const void* data, std::size_t size) override {
    if (on_write) on_write();
    if (should_fail("write")) return errno = ENOSPC, -1;
    ssize_t wrote = halvane_lib::FileOps::write(fd, data, size);
    if (wrote > 0) written += static_cast<std::uint64_t>(wrote);
    return wrote;
  }
  ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset) override {
    if (on_pwrite) on_pwrite();
    if (should_fail("pwrite")) return errno = EIO, -1;
    return halvane_lib::FileOps::pwrite(fd, data, size, offset);
  }
  int fsync(int fd) override {
    bool directory;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      directory = directories_.count(fd) > 0;
    }
    if (should_fail(directory ? "dir-fsync" : "fsync")) return errno = EIO, -1;
    return halvane_lib::FileOps::fsync(fd);
  }
  int close(int fd) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      directories_.erase(fd);
    }
    return halvane_lib::FileOps::close(fd);
  }
  int rename(const char* from, const char* to) override {
    if (should_fail("rename")) return errno = EXDEV, -1;
    return halvane_lib::FileOps::rename(from, to);
  }
  int statvfs(const char* path, struct ::statvfs* out) override {
    if (should_fail("statvfs")) return errno = EIO, -1;
    int rc = halvane_lib::FileOps::statvfs(path, out);
    if (rc == 0 && free_bytes) {
      out->f_frsize = 1;
      out->f_bavail = *free_bytes;
    }
    return rc;
  }

 private:
  bool should_fail(const char* step) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failing != step) return false;
    if (calls_ < after) {
      ++calls_;
      return false;
    }
    return true;
  }
  std::mutex mutex_;
  std::set<int> directories_;
  int calls_ = 0;
};

}  // namespace export_test
