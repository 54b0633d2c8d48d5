/*
 * Walks a chosen folder tree, picks out audio files and writes them as rows of `tracks` in one
 * transaction, returning the count and any per-folder errors as JSON. `import_directory`
 * canonicalises the root and runs a `Walk` to the end before it locks the database, so no lock is
 * held while the disk is read. `Walk::run` pops folders off a stack, `take` sorts each entry into
 * a subfolder to push or a file to pass to `collect`, and `collect` applies the filters and
 * records the row. The workspace's `import_cancel` flag is checked during both the walk and the
 * writes.
 */
#include <sys/stat.h>

#include <array>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "common/utf8.hpp"
#include "workspace/text_case.hpp"
#include "workspace/track_library.hpp"

namespace halvane_lib::workspace {

namespace {

// Returned on cancel from the walk or the row loop; in the row loop the open transaction is never
// committed, so its destructor rolls it back.
constexpr const char* kCancelled = "Import cancelled. Saved library unchanged.";
constexpr const char* kSubfolderUnreadable = "A subfolder could not be read.";
constexpr const char* kEntryUnreadable = "A directory entry could not be read.";

// Keyed on `path`: a new path inserts all six values, while a known path keeps its existing `id`
// and refreshes the rest. Stored analysis survives only when the fingerprint is unchanged, and any
// recorded error is cleared either way. For example, reimporting an untouched file keeps its
// analysis, but an edited file at the same path loses it.
constexpr const char* kUpsert =
    "INSERT INTO tracks(id,path,name,source,relative_path,fingerprint) VALUES(?1,?2,?3,?4,?5,?6) "
    "ON CONFLICT(path) DO UPDATE SET name=excluded.name,source=excluded.source,"
    "relative_path=excluded.relative_path,analysis=CASE WHEN fingerprint=excluded.fingerprint THEN analysis "
    "ELSE NULL END,fingerprint=excluded.fingerprint,error=NULL";

// One row to bind, with fields matching parameters 1, 2, 3, 5 and 6; parameter 4, the source, is
// the same for every row of an import.
struct CollectedFile {
  std::string id;
  std::string path;
  std::string name;
  std::string relative_path;
  std::string fingerprint;
};

// Takes the text after the last dot, lowercases it and matches it against five extensions.
// "Mix.FLAC" passes, while ".wav" (dot at 0), "song." (empty extension) and "noext" fail. An
// extension that is not UTF-8 is refused before lowercasing.
bool is_audio_name(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string_view extension(name.data() + dot + 1, name.size() - dot - 1);
  if (!is_valid_utf8(extension)) return false;
  const std::string lowered = lower_full(extension);
  static constexpr std::array<std::string_view, 5> kExtensions = {"wav", "aif", "aiff", "mp3", "flac"};
  for (auto known : kExtensions) {
    if (lowered == known) return true;
  }
  return false;
}

// Drops as many leading components from `canonical` as `root` has, then joins the rest with "/".
// With root "/music/a" (components "/", "music", "a", so skip 3) and canonical "/music/a/b/x.wav",
// the result is "b/x.wav". This relies on `canonical` starting with `root`, which `collect` checks
// before calling it.
std::string relative_text(const std::filesystem::path& canonical, const std::filesystem::path& root) {
  std::string text;
  std::size_t skip = 0;
  for (const auto& part : root) {
    if (!part.native().empty() && part.native() != ".") ++skip;
  }
  std::size_t index = 0;
  for (const auto& part : canonical) {
    const std::string& piece = part.native();
    if (piece.empty() || piece == ".") continue;
    if (index++ < skip) continue;
    if (!text.empty()) text += '/';
    text += piece;
  }
  return path_text(std::filesystem::path(text));
}

// `files` and `errors` are public so `import_directory` can read them once `run` has returned.
class Walk {
 public:
  // Uses the lister given in the options when there is one, and otherwise `system_lister()`; tests
  // can swap it through `options.lister`.
  Walk(Workspace& workspace, std::filesystem::path root, const ImportOptions& options)
      : workspace_(workspace),
        root_(std::move(root)),
        options_(options),
        lister_(options.lister ? *options.lister : system_lister()) {}

  // The collected files, or the cancel or root-unreadable message.
  Status run() {
    // A last-in, first-out stack, so the folder found most recently is read next (depth first),
    // without recursion.
    std::vector<std::filesystem::path> stack{root_};
    // Folders are identified by device and inode, not by path, so two paths to one folder count as
    // one.
    std::set<std::pair<dev_t, ino_t>> visited;
    while (!stack.empty()) {
      if (cancelled()) return fail(kCancelled);
      std::filesystem::path folder = std::move(stack.back());
      stack.pop_back();
      // A folder reached twice (a bind mount looping back, say) is read once.
      struct stat status {};
      // If `stat` fails, the folder is not recorded and is still handed to the lister, which
      // decides whether it can be read.
      if (::stat(folder.c_str(), &status) == 0 && !visited.emplace(status.st_dev, status.st_ino).second) continue;

      bool stopped = false;
      // The callback returns false only on cancel; `stopped` keeps that case apart from a folder
      // that could not be opened.
      bool opened = lister_.list(folder, [&](const DirectoryEntry& entry) {
        if (cancelled()) {
          stopped = true;
          return false;
        }
        take(folder, entry, stack);
        return true;
      });
      if (stopped) return fail(kCancelled);
      // Only an unreadable root fails the whole import; an unreadable subfolder adds a capped
      // error and the walk goes on.
      if (!opened) {
        if (same_path(folder, root_)) return fail("Selected folder cannot be read.");
        add_error(kSubfolderUnreadable);
      }
    }
    return {};
  }

  std::vector<CollectedFile> files;
  std::vector<std::string> errors;

 private:
  // Read with an atomic load for every folder and every entry, so a cancel takes effect partway
  // through a folder.
  bool cancelled() const { return workspace_.import_cancel.load(); }

  // Errors beyond `kMaxImportErrors` are dropped without notice, and repeated texts are kept as
  // separate entries.
  void add_error(const char* text) {
    if (errors.size() < kMaxImportErrors) errors.emplace_back(text);
  }

  // An entry of unknown type is classified with `lstat`, which does not follow links, so a link
  // reached this way is neither pushed nor collected. A failed `lstat` skips the entry and records
  // no error.
  void take(const std::filesystem::path& folder, const DirectoryEntry& entry,
            std::vector<std::filesystem::path>& stack) {
    if (entry.unreadable) {
      add_error(kEntryUnreadable);
      return;
    }
    std::filesystem::path path = folder / entry.name;
    DirectoryEntry::Type type = entry.type;
    if (type == DirectoryEntry::Type::unknown) {
      struct stat status {};
      if (::lstat(path.c_str(), &status) != 0) return;
      if (S_ISDIR(status.st_mode)) type = DirectoryEntry::Type::directory;
      else if (S_ISREG(status.st_mode)) type = DirectoryEntry::Type::regular;
      else return;
    }
    if (type == DirectoryEntry::Type::directory) {
      stack.push_back(std::move(path));
      return;
    }
    if (type != DirectoryEntry::Type::regular) return;
    collect(path, entry.name);
  }

  // Each filter that fails skips the file without recording an error. The file is canonicalised
  // first, so a link resolving outside the root is refused by `path_within`. Progress goes to
  // `import_count` and `on_collected` after every file accepted.
  void collect(const std::filesystem::path& path, const std::string& name) {
    if (!is_audio_name(name)) return;
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::canonical(path, ec);
    if (ec) return;
    if (!path_within(canonical, root_)) return;
    // A path that is not UTF-8 would be stored in its lossy form, which no lookup could resolve again.
    if (!is_valid_utf8(canonical.native())) return;
    auto fingerprint = track_fingerprint(canonical);
    if (!fingerprint) return;
    // The id and path come from the canonical path, while the display name is the listed name in
    // its lossy UTF-8 form.
    files.push_back(CollectedFile{track_id(canonical), path_text(canonical), utf8_lossy(name),
                                  relative_text(canonical, root_), std::move(*fingerprint)});
    workspace_.import_count.store(files.size());
    if (options_.on_collected) options_.on_collected(files.size());
  }

  Workspace& workspace_;
  std::filesystem::path root_;
  const ImportOptions& options_;
  DirectoryLister& lister_;
};

}  // namespace

// Refuses an embedded NUL up front, since operating-system calls read a path only up to its first
// NUL.
Result<Json> import_directory(Workspace& workspace, const std::filesystem::path& folder,
                              const ImportOptions& options) {
  std::error_code ec;
  if (folder.native().find('\0') != std::string::npos) return fail("Folder unavailable.");
  std::filesystem::path root = std::filesystem::canonical(folder, ec);
  if (ec) return fail("Folder unavailable.");
  // The root folder's own name, shared by every row of this import as its source.
  const std::string source = path_text(root.filename());

  Walk walk(workspace, root, options);
  // The whole walk runs before the database is locked, and a cancelled or unreadable root ends the
  // import before any write.
  if (auto walked = walk.run(); !walked) return fail(walked.error());

  auto db = lock_database(workspace);
  if (!db) return fail(db.error());
  sql::Connection& connection = **db;

  // Any early return below leaves the transaction uncommitted, so nothing from a partly written
  // import is saved.
  auto transaction = sql::Transaction::begin(connection);
  if (!transaction) return fail(db_error(transaction.error()));
  {
    auto upsert = connection.prepare(kUpsert);
    if (!upsert) return fail(db_error(upsert.error()));
    // Cancel is checked before each row, and `on_row` receives the zero-based index of the row
    // about to be written.
    for (std::size_t i = 0; i < walk.files.size(); ++i) {
      if (workspace.import_cancel.load()) return fail(kCancelled);
      if (options.on_row) options.on_row(i);
      const CollectedFile& file = walk.files[i];
      // Each row reuses the one prepared statement, so it is reset before its parameters are bound
      // again.
      if (auto reset = upsert->reset(); !reset) return fail(db_error(reset.error()));
      for (auto [index, text] : {std::pair<int, const std::string*>{1, &file.id}, {2, &file.path}, {3, &file.name},
                                 {4, &source}, {5, &file.relative_path}, {6, &file.fingerprint}}) {
        if (auto bound = upsert->bind(index, *text); !bound) return fail(db_error(bound.error()));
      }
      if (auto ran = upsert->run(); !ran) return fail(db_error(ran.error()));
    }
  }
  if (auto committed = transaction->commit(); !committed) return fail(db_error(committed.error()));

  // `cancelled` is always false here, because a cancel returns the failure message instead.
  Json errors = Json::array();
  for (const auto& text : walk.errors) errors.push_back(text);
  return Json{{"cancelled", false}, {"count", walk.files.size()}, {"errors", std::move(errors)}};
}

}  // namespace halvane_lib::workspace
