/*
 * Maps track files to rows and checks them against the disk. A track's id hashes its path text,
 * and its fingerprint records size and modification time. track_file holds the database lock while
 * it reads the row, checks the stored path on disk, and compares fingerprints, marking the row
 * stale when they differ. The fingerprinted analysis overload writes only while the stored
 * fingerprint still matches. DirectoryLister wraps opendir/readdir for the import's walk.
 */
#include "workspace/track_library.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "common/sha256.hpp"
#include "common/utf8.hpp"

namespace halvane_lib::workspace {

namespace {

constexpr const char* kNotInLibrary = "Track is not in the imported library.";
constexpr const char* kMusicUnavailable = "Music is unavailable. Reconnect the drive or relink the track.";
constexpr const char* kLocationChanged = "Music location changed. Relink the track before reading it.";

// The components that name a place: empty ones (doubled or trailing separators) and "." say nothing.
std::vector<std::string> components(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) {
    const std::string& text = part.native();
    if (text.empty() || text == ".") continue;
    parts.push_back(text);
  }
  return parts;
}

bool has_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

}  // namespace

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::string track_id(const std::filesystem::path& canonical_path) { return sha256_hex(path_text(canonical_path)); }

std::string fingerprint_text(std::uint64_t size, std::int64_t seconds, std::int64_t nanoseconds) {
  // Borrows one second when the nanoseconds are slightly negative and the seconds are not
  // positive. Example: seconds 0, nanoseconds -250000000 become -1 and 750000000.
  if (seconds <= 0 && nanoseconds < 0 && nanoseconds > -1000000000) {
    seconds -= 1;
    nanoseconds += 1000000000;
  }
  std::string text = std::to_string(size) + ":";
  // Nanoseconds still outside 0..999999999 cannot be shown, so size 4096 gives "4096:None".
  if (nanoseconds < 0 || nanoseconds > 999999999) return text + "None";
  return text + "Some(SystemTime { tv_sec: " + std::to_string(seconds) + ", tv_nsec: " + std::to_string(nanoseconds) +
         " })";
}

Result<std::string> track_fingerprint(const std::filesystem::path& path) {
  if (has_nul(path)) return fail(kCannotReadMetadata);
  struct stat status {};
  // stat follows links, so the fingerprint describes the target file. Any stat failure is reported
  // as unreadable metadata.
  if (::stat(path.c_str(), &status) != 0) return fail(kCannotReadMetadata);
  return fingerprint_text(static_cast<std::uint64_t>(status.st_size), static_cast<std::int64_t>(status.st_mtim.tv_sec),
                          static_cast<std::int64_t>(status.st_mtim.tv_nsec));
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  // The byte comparison is the quick path; component comparison makes "/a//b/" equal "/a/b".
  if (a.native() == b.native()) return true;
  return components(a) == components(b);
}

bool path_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto inner = components(path);
  auto outer = components(root);
  // A root with more components than the path can never contain it; equal paths count as within.
  if (outer.size() > inner.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (inner[i] != outer[i]) return false;
  }
  return true;
}

sql::Result<Json> row_track(const sql::Statement& row) {
  auto id = row.text(0);
  if (!id) return std::unexpected(id.error());
  auto name = row.text(1);
  if (!name) return std::unexpected(name.error());
  auto source = row.text(2);
  if (!source) return std::unexpected(source.error());
  auto relative = row.text(3);
  if (!relative) return std::unexpected(relative.error());
  auto error = row.optional_text(4);
  if (!error) return std::unexpected(error.error());
  auto analysis_text = row.optional_text(5);
  if (!analysis_text) return std::unexpected(analysis_text.error());

  Json analysis = nullptr;
  // A NULL analysis stays JSON null, and stored text that fails strict parsing also becomes null
  // rather than failing the row.
  if (*analysis_text) {
    if (auto parsed = parse_json_strict(**analysis_text)) analysis = std::move(*parsed);
  }
  return Json{{"id", std::move(*id)},
              {"name", std::move(*name)},
              {"source", std::move(*source)},
              {"relativePath", std::move(*relative)},
              {"analysis", std::move(analysis)},
              {"error", *error ? Json(std::move(**error)) : Json(nullptr)}};
}

Result<std::string> Workspace::track_path(std::string_view id) {
  auto file = track_file(id);
  if (!file) return fail(file.error());
  return std::move(file->path);
}

Result<TrackFile> Workspace::track_file(std::string_view id) {
  // The guard is held until return, across the filesystem checks and the stale-row UPDATE, so no
  // other writer runs in between.
  auto db = lock_database(*this);
  if (!db) return fail(db.error());
  sql::Connection& connection = **db;

  TrackFile file;
  {
    // Scoped so this statement is finished before the UPDATE below runs on the same connection.
    auto lookup = connection.prepare("SELECT path,fingerprint FROM tracks WHERE id=?1");
    if (!lookup) return fail(db_error(lookup.error()));
    if (auto bound = lookup->bind(1, id); !bound) return fail(db_error(bound.error()));
    auto stepped = lookup->step();
    if (!stepped) return fail(db_error(stepped.error()));
    if (*stepped == sql::Step::done) return fail(kNotInLibrary);
    auto path = lookup->text(0);
    if (!path) return fail(db_error(path.error()));
    auto fingerprint = lookup->text(1);
    if (!fingerprint) return fail(db_error(fingerprint.error()));
    file.path = std::move(*path);
    file.fingerprint = std::move(*fingerprint);
  }

  const std::filesystem::path stored(file.path);
  if (has_nul(stored)) return fail(kMusicUnavailable);
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(stored, ec);
  if (ec) return fail(kMusicUnavailable);
  // The stored path must already be canonical; if a link or a different spelling now resolves
  // elsewhere, the caller must relink.
  if (!same_path(canonical, stored)) return fail(kLocationChanged);
  if (!std::filesystem::is_regular_file(canonical, ec) || ec) return fail(kLocationChanged);

  // The stored path is stat'ed; the check above showed it equals its canonical form.
  auto fingerprint = track_fingerprint(stored);
  if (!fingerprint) return fail(fingerprint.error());
  // An unchanged fingerprint is the only case that returns the file.
  if (*fingerprint == file.fingerprint) return file;

  // The file changed since import: the old analysis is dropped and an error is recorded, then the
  // caller still gets a failure.
  auto mark = connection.prepare(
      "UPDATE tracks SET analysis=NULL,error='Source changed. Reimport and analyze the track.' WHERE id=?1");
  if (!mark) return fail(db_error(mark.error()));
  if (auto bound = mark->bind(1, id); !bound) return fail(db_error(bound.error()));
  if (auto ran = mark->run(); !ran) return fail(db_error(ran.error()));
  return fail(kSourceChanged);
}

Status Workspace::analysis(std::string_view id, const Json& analysis) {
  auto db = lock_database(*this);
  if (!db) return fail(db.error());
  sql::Connection& connection = **db;

  const std::string text = write_json(analysis);
  // Unconditional: a missing id updates nothing and still succeeds.
  auto update = connection.prepare("UPDATE tracks SET analysis=?1,error=NULL WHERE id=?2");
  if (!update) return fail(db_error(update.error()));
  if (auto bound = update->bind(1, text); !bound) return fail(db_error(bound.error()));
  if (auto bound = update->bind(2, id); !bound) return fail(db_error(bound.error()));
  if (auto ran = update->run(); !ran) return fail(db_error(ran.error()));
  return {};
}

Status Workspace::analysis(std::string_view id, const Json& analysis, std::string_view fingerprint) {
  auto db = lock_database(*this);
  if (!db) return fail(db.error());
  sql::Connection& connection = **db;

  const std::string text = write_json(analysis);
  // Writes only if the row still has the fingerprint the analysis was made from, so results for an
  // older file state never overwrite newer ones.
  auto update = connection.prepare("UPDATE tracks SET analysis=?1,error=NULL WHERE id=?2 AND fingerprint=?3");
  if (!update) return fail(db_error(update.error()));
  if (auto bound = update->bind(1, text); !bound) return fail(db_error(bound.error()));
  if (auto bound = update->bind(2, id); !bound) return fail(db_error(bound.error()));
  if (auto bound = update->bind(3, fingerprint); !bound) return fail(db_error(bound.error()));
  if (auto ran = update->run(); !ran) return fail(db_error(ran.error()));
  // changes() counts rows touched by the UPDATE just run; one matching row means success.
  if (connection.changes() > 0) return {};

  // Nothing changed: either no such row (which succeeds, as without a fingerprint) or the row now
  // describes another state of the file, which this analysis must not overwrite.
  auto exists = connection.prepare("SELECT EXISTS(SELECT 1 FROM tracks WHERE id=?1)");
  if (!exists) return fail(db_error(exists.error()));
  if (auto bound = exists->bind(1, id); !bound) return fail(db_error(bound.error()));
  if (auto row = exists->next_row(); !row) return fail(db_error(row.error()));
  auto found = exists->integer(0);
  if (!found) return fail(db_error(found.error()));
  // The row exists but its fingerprint differs, so the analysis is refused.
  if (*found != 0) return fail(kSourceChanged);
  return {};
}

Result<std::optional<StoredAnalysis>> Workspace::stored_analysis(std::string_view id) {
  auto db = lock_database(*this);
  if (!db) return fail(db.error());
  sql::Connection& connection = **db;

  auto none = std::optional<StoredAnalysis>{};
  auto lookup = connection.prepare("SELECT analysis,fingerprint FROM tracks WHERE id=?1");
  // Every database failure here, and a NULL analysis that text() rejects, yields no stored
  // analysis instead of an error; only a failed lock is reported.
  if (!lookup) return none;
  if (!lookup->bind(1, id)) return none;
  if (!lookup->next_row()) return none;
  auto analysis = lookup->text(0);
  auto fingerprint = lookup->text(1);
  if (!analysis || !fingerprint) return none;
  return std::optional<StoredAnalysis>(StoredAnalysis{std::move(*analysis), std::move(*fingerprint)});
}

bool DirectoryLister::list(const std::filesystem::path& folder,
                           const std::function<bool(const DirectoryEntry&)>& each) {
  // Returns false only when the folder cannot be opened; a failed read or an early stop by `each`
  // still returns true.
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return false;
  for (;;) {
    // readdir returns null both at the end and on error, and only an error sets errno, so it is
    // cleared before each call.
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (!entry) {
      // A failed read of the listing cannot be resumed: report it as one unreadable entry.
      if (errno != 0) each(DirectoryEntry{{}, DirectoryEntry::Type::unknown, true});
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    DirectoryEntry::Type type = DirectoryEntry::Type::unknown;
    switch (entry->d_type) {
      case DT_DIR: type = DirectoryEntry::Type::directory; break;
      case DT_REG: type = DirectoryEntry::Type::regular; break;
      case DT_LNK: type = DirectoryEntry::Type::symlink; break;
      case DT_FIFO:
      case DT_CHR:
      case DT_BLK:
      case DT_SOCK: type = DirectoryEntry::Type::other; break;
      // DT_UNKNOWN and any unlisted d_type become unknown, so callers must inspect such entries
      // themselves.
      default: type = DirectoryEntry::Type::unknown; break;
    }
    if (!each(DirectoryEntry{std::move(name), type, false})) break;
  }
  ::closedir(dir);
  return true;
}

DirectoryLister& system_lister() {
  // A function-local static: created once on first use and shared by every caller.
  static DirectoryLister lister;
  return lister;
}

}  // namespace halvane_lib::workspace
