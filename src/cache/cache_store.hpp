#pragma once
// The local cache: one JSON value per key, each in a file of its own in one flat directory, replaced only
// by a durable write through a temporary sibling. Every file-system failure becomes one fixed sentence.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "cache/cache_request.hpp"
#include "common/durable_file.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

namespace halvane_lib::cache {

inline constexpr std::size_t kMaxValueBytes = 16 * 1024 * 1024;
// Files nested deeper than this are not ours: nothing the cache writes could be read back otherwise.
inline constexpr int kMaxValueDepth = 127;

inline constexpr const char* kAccessFailure = "Could not access the local cache. Check disk space and app permissions.";
inline constexpr const char* kDirectoryIsLink = "The cache directory must not be a symbolic link.";
inline constexpr const char* kRefuseLinkWrite = "Refusing to write a symbolic link in the cache.";
inline constexpr const char* kInvalidValue = "Invalid cache value.";
inline constexpr const char* kValueTooLarge = "Cache value exceeds 16 MiB.";
inline constexpr const char* kClockUnavailable = "System clock unavailable.";

// What the store touches besides plain reads and listings, so that tests can fail a write or turn the
// clock back. Production uses the defaults.
struct CacheSeams {
  FileOps* ops = &system_file_ops();
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

// Carries out one request against `directory`. The caller holds the lock of `CacheDir`.
Result<Json> run(const std::filesystem::path& directory, CacheRequest request, const CacheSeams& seams = {});

// True only for an entry that lstat reports as a regular file: links, directories, other types and
// failures are all false.
bool is_regular_file(const std::filesystem::path& path);

// The durable-write step of set: the whole text, a full flush, the rename over the target and a flush of
// the directory. `temp` is removed by its owner when this fails before the rename.
Status write_cache_file(DurableTemp& temp, std::string_view bytes, const std::filesystem::path& target);

// The one sentence every file-system failure becomes; the system's own error is dropped on purpose.
std::string cache_io_error(std::string_view system_error);

// The temporary name of a write: ".write-" + process id + "-" + nanoseconds since the epoch + "-" + counter.
std::string temporary_name(long process_id, std::chrono::system_clock::duration since_epoch, std::uint64_t counter);

}  // namespace halvane_lib::cache
