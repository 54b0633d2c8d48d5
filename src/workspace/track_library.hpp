#pragma once
// Track rows: ids, fingerprints, the page's view of a row, and the folder import that fills the table.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "workspace/sqlite.hpp"
#include "workspace/workspace.hpp"

namespace halvane_lib::workspace {

inline constexpr const char* kCannotReadMetadata = "Cannot read music metadata.";

// A path as the rows hold it: its bytes as UTF-8, invalid sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);
// SHA-256 of the path text, 64 lowercase hexadecimal characters.
std::string track_id(const std::filesystem::path& canonical_path);
// "SIZE:Some(SystemTime { tv_sec: S, tv_nsec: N })" or "SIZE:None", from the file's status (links followed).
Result<std::string> track_fingerprint(const std::filesystem::path& path);
// The text form of a modification time, normalised as the stored fingerprints expect.
std::string fingerprint_text(std::uint64_t size, std::int64_t seconds, std::int64_t nanoseconds);

// A `NativeTrack` from a row of (id, name, source, relative_path, error, analysis).
sql::Result<Json> row_track(const sql::Statement& row);

// The same paths, compared byte for byte or else component by component.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// `path` lies within `root`, compared component by component.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& root);

// Folder listing used by the import; tests replace it to simulate folders that cannot be read.
struct DirectoryEntry {
  enum class Type { directory, regular, symlink, other, unknown };
  std::string name;  // the entry's name bytes
  Type type = Type::unknown;
  bool unreadable = false;  // the entry itself could not be read
};

class DirectoryLister {
 public:
  virtual ~DirectoryLister() = default;
  // Calls `each` for every entry (except "." and ".."), in listing order, while it returns true.
  // A folder that cannot be opened answers false before any entry.
  virtual bool list(const std::filesystem::path& folder, const std::function<bool(const DirectoryEntry&)>& each);
};

DirectoryLister& system_lister();

struct ImportOptions {
  DirectoryLister* lister = nullptr;  // the system's listing unless given
  // Called for each collected file before the next entry; benchmarks and tests watch the walk with it.
  std::function<void(std::uint64_t count)> on_collected;
  // Called before each row is written.
  std::function<void(std::size_t index)> on_row;
};

inline constexpr std::size_t kMaxImportErrors = 100;

// Walks `folder` without the lock, then writes every audio file it found in one transaction. Answers
// the import result {cancelled: false, count, errors}.
Result<Json> import_directory(Workspace& workspace, const std::filesystem::path& folder,
                              const ImportOptions& options = {});

}  // namespace halvane_lib::workspace
