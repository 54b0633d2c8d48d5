/*
 * `Workspace::relink` points an existing track row at a newly chosen file, but only when that
 * file's SHA-256 digest matches the `sourceHash` saved in the row's analysis. The database lock is
 * taken once to read the stored hash and released while the file is hashed. Fingerprints taken
 * before and after hashing must agree, so a file that changed meanwhile is refused. The lock is
 * then taken again, the new path is checked against other tracks, and the row is rewritten by a
 * conditional update.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "common/scope_exit.hpp"
#include "common/sha256.hpp"
#include "workspace/track_library.hpp"

namespace halvane_lib::workspace {

namespace {

constexpr const char* kSelectedUnavailable = "Selected music is unavailable.";
constexpr const char* kNotMatching =
    "Selected audio does not match the original track. Project references were preserved.";

}  // namespace

Status Workspace::relink(std::string_view id, const std::filesystem::path& chosen) {
  // A NUL inside the path is refused before any filesystem call, since those calls read only up to
  // the first NUL.
  if (chosen.native().find('\0') != std::string::npos) return fail(kSelectedUnavailable);
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(chosen, ec);
  if (ec) return fail(kSelectedUnavailable);
  // Checked on the canonical path, so a link is judged by its target; directories and special
  // files are refused.
  if (!std::filesystem::is_regular_file(canonical, ec) || ec) return fail("Select an audio file.");
  // Taken before hashing and compared again afterwards, so a change made to the file during
  // hashing is caught.
  auto first_fingerprint = track_fingerprint(canonical);
  if (!first_fingerprint) return fail(first_fingerprint.error());

  std::string stored_hash;
  {
    // Held only for this block, so hashing a large file below runs without the database lock.
    auto db = lock_database(*this);
    if (!db) return fail(db.error());
    auto lookup = (*db)->prepare("SELECT json_extract(analysis,'$.sourceHash') FROM tracks WHERE id=?1");
    if (!lookup) return fail(db_error(lookup.error()));
    if (auto bound = lookup->bind(1, id); !bound) return fail(db_error(bound.error()));
    // An unknown id has no row, so it fails here with a database error rather than a specific
    // message.
    if (auto row = lookup->next_row(); !row) return fail(db_error(row.error()));
    auto hash = lookup->optional_text(0);
    if (!hash) return fail(db_error(hash.error()));
    // NULL when there is no analysis or it has no `sourceHash` member, so tracks never analysed
    // cannot be relinked.
    if (!*hash) {
      return fail("Relinking requires a saved analysis fingerprint. Reimport unanalyzed music instead.");
    }
    stored_hash = std::move(**hash);
  }

  // Retried when a signal interrupts the call; the descriptor is closed on every return path by
  // `close_file`.
  int fd;
  do fd = ::open(canonical.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(kSelectedUnavailable);
  ScopeExit close_file([fd] { ::close(fd); });
  auto digest = sha256_fd(fd);
  if (!digest) return fail("Cannot read selected music.");
  // Compared as text with the stored value, so both must be written in the same form to match.
  if (*digest != stored_hash) return fail(kNotMatching);

  auto second_fingerprint = track_fingerprint(canonical);
  if (!second_fingerprint) return fail(second_fingerprint.error());
  // The first fingerprint is the one written to the row, and this equality is what makes that
  // valid.
  if (*second_fingerprint != *first_fingerprint) return fail(kNotMatching);

  auto db = lock_database(*this);
  if (!db) return fail(db.error());
  sql::Connection& connection = **db;
  const std::string path = path_text(canonical);
  {
    // Refused only when another id already holds the path, so relinking a track to its own current
    // location passes.
    auto taken = connection.prepare("SELECT EXISTS(SELECT 1 FROM tracks WHERE path=?1 AND id<>?2)");
    if (!taken) return fail(db_error(taken.error()));
    if (auto bound = taken->bind(1, path); !bound) return fail(db_error(bound.error()));
    if (auto bound = taken->bind(2, id); !bound) return fail(db_error(bound.error()));
    if (auto row = taken->next_row(); !row) return fail(db_error(row.error()));
    auto exists = taken->integer(0);
    if (!exists) return fail(db_error(exists.error()));
    if (*exists != 0) return fail("This location is already imported as another track. No references were changed.");
  }
  {
    // The row is rewritten only if it still holds the recording whose digest was just compared.
    auto update = connection.prepare(
        "UPDATE tracks SET path=?1,fingerprint=?2,source='Relinked music',relative_path=?3,error=NULL "
        "WHERE id=?4 AND json_extract(analysis,'$.sourceHash')=?5");
    if (!update) return fail(db_error(update.error()));
    if (auto bound = update->bind(1, path); !bound) return fail(db_error(bound.error()));
    if (auto bound = update->bind(2, *first_fingerprint); !bound) return fail(db_error(bound.error()));
    // `relative_path` becomes just the file name, because a relinked file belongs to no imported
    // root.
    if (auto bound = update->bind(3, path_text(canonical.filename())); !bound) return fail(db_error(bound.error()));
    if (auto bound = update->bind(4, id); !bound) return fail(db_error(bound.error()));
    if (auto bound = update->bind(5, stored_hash); !bound) return fail(db_error(bound.error()));
    if (auto ran = update->run(); !ran) return fail(db_error(ran.error()));
    // No row changed means the track was removed, or its analysis hash changed, after the first
    // lock was released.
    if (connection.changes() == 0) return fail(kNotMatching);
  }
  return {};
}

}  // namespace halvane_lib::workspace
