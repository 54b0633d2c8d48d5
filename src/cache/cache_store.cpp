/*
 * Carries out cache operations on one directory. run first makes sure the directory exists and is
 * not a symbolic link, then dispatches to a get, set, delete, list or clear helper. Reads and
 * removals touch only regular files with canonical names, found by lstat or by the directory
 * listing. Writes go through a temporary file that is synced and renamed over the target. Every
 * system failure reaches the caller as the same access sentence. A missing, oversized or
 * unparsable value reads as null.
 */
#include "cache/cache_store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "cache/cache_names.hpp"
#include "common/scope_exit.hpp"
#include "common/utf8.hpp"

namespace halvane_lib::cache {

namespace {

namespace fs = std::filesystem;

// Starts at 0 in every process; process id and time keep the names of different runs apart.
std::atomic<std::uint64_t> write_counter{0};

// create_directories succeeds when the directory already exists. An existing link to a directory
// also gets past it, so lstat, which does not follow links, is what catches that case.
Status prepare_directory(const fs::path& directory) {
  std::error_code error;
  fs::create_directories(directory, error);
  if (error) return fail(cache_io_error(error.message()));
  struct stat info {};
  if (::lstat(directory.c_str(), &info) != 0) return fail(cache_io_error("lstat"));
  if (S_ISLNK(info.st_mode)) return fail(kDirectoryIsLink);
  return {};
}

// The whole file, or none when it grew past the limit since it was measured.
Result<std::optional<std::string>> read_value_file(const fs::path& path, std::size_t expected_size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(cache_io_error("open"));
  ScopeExit close_file([fd] { ::close(fd); });
  std::string text;
  // One spare byte lets the loop tell the end of the file from a full buffer. A full buffer
  // doubles, up to kMaxValueBytes + 1, so holding more than the limit proves the file is too big.
  // A 10-byte file gets an 11-byte buffer and ends on a zero read with 10 filled.
  text.resize(std::min(expected_size, kMaxValueBytes) + 1);
  std::size_t filled = 0;
  while (true) {
    if (filled == text.size()) {
      if (text.size() > kMaxValueBytes) return std::optional<std::string>{};
      text.resize(std::min(text.size() * 2, kMaxValueBytes + 1));
    }
    ssize_t got = ::read(fd, text.data() + filled, text.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(cache_io_error("read"));
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > kMaxValueBytes) return std::optional<std::string>{};
  text.resize(filled);
  return std::optional<std::string>(std::move(text));
}

Result<Json> get_value(const fs::path& directory, const std::string& key) {
  auto name = cache_file_name(key);
  if (!name) return fail(name.error());
  fs::path path = directory / *name;
  // A missing key, a link or a directory of that name all read as null, not as an error.
  if (!cache::is_regular_file(path)) return Json(nullptr);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return fail(cache_io_error("stat"));
  // An oversized file is not read and not removed: it may be something the user wants to keep.
  if (static_cast<std::uint64_t>(info.st_size) > kMaxValueBytes) return Json(nullptr);
  auto text = read_value_file(path, static_cast<std::size_t>(info.st_size));
  if (!text) return fail(text.error());
  if (!*text) return Json(nullptr);
  // A file the strict reader refuses (duplicate members, too much nesting, a byte-order mark)
  // reads as null rather than failing the request.
  auto value = parse_json_strict(**text, kMaxValueDepth);
  if (!value) return Json(nullptr);
  return std::move(*value);
}

Result<Json> set_value(const fs::path& directory, const std::string& key, const Json& value, const CacheSeams& seams) {
  auto name = cache_file_name(key);
  if (!name) return fail(name.error());
  fs::path target = directory / *name;
  struct stat info {};
  // A dangling link is refused too, since lstat does not follow it.
  if (::lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return fail(kRefuseLinkWrite);

  std::string text;
  try {
    text = write_json(value);
  } catch (...) {
    return fail(kInvalidValue);
  }
  if (text.size() > kMaxValueBytes) return fail(kValueTooLarge);

  // The counter, process id and clock time keep temporary names apart between concurrent writes
  // and separate runs, so the exclusive create does not meet another writer's file.
  std::uint64_t counter = write_counter.fetch_add(1);
  auto since_epoch = seams.now().time_since_epoch();
  // A clock before the epoch is refused because the name stores nanoseconds as an unsigned number.
  if (since_epoch < std::chrono::system_clock::duration::zero()) return fail(kClockUnavailable);

  // The temporary file sits in the target's own directory, so the rename stays within one file
  // system.
  fs::path temp_path = directory / temporary_name(static_cast<long>(::getpid()), since_epoch, counter);
  auto temp = DurableTemp::create(temp_path, *seams.ops);
  if (!temp) return fail(cache_io_error(temp.error()));
  // Dropping `temp` after a failure before the rename removes the temporary file.
  if (auto wrote = write_cache_file(*temp, text, target); !wrote) return fail(cache_io_error(wrote.error()));
  return Json(nullptr);
}

Result<Json> delete_value(const fs::path& directory, const std::string& key) {
  auto name = cache_file_name(key);
  if (!name) return fail(name.error());
  fs::path path = directory / *name;
  // A link or directory of that name is not ours to remove.
  if (!cache::is_regular_file(path)) return Json(nullptr);
  if (::unlink(path.c_str()) != 0) return fail(cache_io_error("unlink"));
  return Json(nullptr);
}

// listed_name keeps the name exactly as readdir returned it, so clear unlinks that exact file
// rather than a name rebuilt from the key.
struct Entry {
  std::string key;
  std::string listed_name;
};

// The cache's own files in the directory: regular files with canonical names.
Result<std::vector<Entry>> list_entries(const fs::path& directory) {
  DIR* listing = ::opendir(directory.c_str());
  if (!listing) return fail(cache_io_error("opendir"));
  ScopeExit close_listing([listing] { ::closedir(listing); });
  std::vector<Entry> entries;
  while (true) {
    // readdir returns null both at the end and on failure; only a changed errno tells the two
    // apart.
    errno = 0;
    struct dirent* entry = ::readdir(listing);
    if (!entry) {
      if (errno != 0) return fail(cache_io_error("readdir"));
      break;
    }
    std::string listed = entry->d_name;
    switch (entry->d_type) {
      case DT_REG:
        break;
      case DT_FIFO:
      case DT_CHR:
      case DT_DIR:
      case DT_BLK:
      case DT_LNK:
      case DT_SOCK:
        continue;
      // File systems that report no type need an lstat to decide whether the entry is a regular
      // file.
      default: {
        struct stat info {};
        if (::lstat((directory / listed).c_str(), &info) != 0) return fail(cache_io_error("lstat"));
        if (!S_ISREG(info.st_mode)) continue;
      }
    }
    auto key = cache_key_from_file_name(utf8_lossy(listed));
    if (!key) continue;
    entries.push_back(Entry{std::move(*key), std::move(listed)});
  }
  return entries;
}

Result<Json> list_keys(const fs::path& directory, const std::optional<std::string>& prefix) {
  auto entries = list_entries(directory);
  if (!entries) return fail(entries.error());
  std::vector<std::string> keys;
  for (auto& entry : *entries) {
    // A prefix of "a" keeps "a" and "ab" but not "b"; an empty prefix keeps every key.
    if (prefix && !entry.key.starts_with(*prefix)) continue;
    keys.push_back(std::move(entry.key));
  }
  // std::string orders by unsigned bytes, and a key that begins another comes first.
  std::sort(keys.begin(), keys.end());
  Json answer = Json::array();
  for (auto& key : keys) answer.push_back(std::move(key));
  return answer;
}

Result<Json> clear_all(const fs::path& directory) {
  auto entries = list_entries(directory);
  if (!entries) return fail(entries.error());
  // Files are removed one at a time; an unlink failure stops the loop with the earlier files
  // already gone.
  for (const auto& entry : *entries) {
    if (::unlink((directory / entry.listed_name).c_str()) != 0) return fail(cache_io_error("unlink"));
  }
  return Json(nullptr);
}

// std::to_string has no 128-bit overload, so digits are produced last first and then reversed: 120
// yields "021", then "120".
std::string decimal(unsigned __int128 value) {
  if (value == 0) return "0";
  std::string digits;
  while (value > 0) {
    digits += static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  }
  std::reverse(digits.begin(), digits.end());
  return digits;
}

}  // namespace

// The argument is ignored, so every caller's label ends up as the one fixed sentence.
std::string cache_io_error(std::string_view) { return kAccessFailure; }

bool is_regular_file(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Status write_cache_file(DurableTemp& temp, std::string_view bytes, const fs::path& target) {
  if (auto wrote = temp.write(bytes); !wrote) return wrote;
  return temp.publish(target);
}

std::string temporary_name(long process_id, std::chrono::system_clock::duration since_epoch, std::uint64_t counter) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  auto fraction = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  // 128 bits hold seconds times 10^9 for any 64-bit seconds count; 1.5 s gives 1500000000.
  unsigned __int128 nanoseconds = static_cast<unsigned __int128>(seconds.count()) * 1'000'000'000u +
                                  static_cast<unsigned __int128>(fraction.count());
  return ".write-" + std::to_string(process_id) + "-" + decimal(nanoseconds) + "-" + std::to_string(counter) + ".tmp";
}

Result<Json> run(const fs::path& directory, CacheRequest request, const CacheSeams& seams) {
  // The directory is checked on every request, so one that was removed or replaced since the last
  // request is recreated or refused.
  if (auto ready = prepare_directory(directory); !ready) return fail(ready.error());
  return std::visit(
      [&](auto& operation) -> Result<Json> {
        using Operation = std::decay_t<decltype(operation)>;
        if constexpr (std::is_same_v<Operation, Get>) {
          return get_value(directory, operation.key);
        } else if constexpr (std::is_same_v<Operation, Set>) {
          return set_value(directory, operation.key, operation.value, seams);
        } else if constexpr (std::is_same_v<Operation, Delete>) {
          return delete_value(directory, operation.key);
        } else if constexpr (std::is_same_v<Operation, Keys>) {
          return list_keys(directory, operation.prefix);
        } else {
          return clear_all(directory);
        }
      },
      request);
}

}  // namespace halvane_lib::cache
