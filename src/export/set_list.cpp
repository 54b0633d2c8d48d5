/*
 * Saves a CSV set list. check_set_list vets the text and the suggested name. set_list_worker asks
 * for a path, insists on a .csv extension, creates a destination and calls write_set_list, which
 * writes the bytes into the destination's file and publishes it. A failed write unlinks the
 * temporary file unless the error is kPublishRetained.
 */
#include "export/set_list.hpp"

#include <algorithm>
#include <optional>

#include "common/utf8.hpp"

namespace halvane_lib::export_ {

namespace {

// Every valid list must begin with exactly these bytes.
constexpr std::string_view kSetListPrefix = "\xEF\xBB\xBF\"Set\",\"Position\"";
// Writes are split so that no single call exceeds this many bytes.
constexpr std::size_t kLargestWriteCall = 2'147'483'646;

// The extension as a file name carries it: after the last ".", where a leading "." starts no extension
// and ".." has none.
std::optional<std::string> extension_of(const std::filesystem::path& chosen) {
  // Examples: "set.csv" gives "csv", while ".csv" and "set" give none, and "set." gives an empty
  // extension.
  std::string name = chosen.filename().string();
  if (name.empty() || name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

}  // namespace

Status check_set_list(std::string_view contents, std::string_view filename) {
  if (contents.size() < kSetListMinBytes || contents.size() > kSetListMaxBytes ||
      contents.substr(0, kSetListPrefix.size()) != kSetListPrefix) {
    return fail("Invalid CSV set list.");
  }
  // The name must be at most 400 bytes, contain no slash or backslash and end in lowercase ".csv";
  // ".csv" alone, at 4 bytes, passes.
  if (filename.size() > kSetListNameMaxBytes || filename.find_first_of("/\\") != std::string_view::npos ||
      filename.size() < 4 || !filename.ends_with(".csv")) {
    return fail("Invalid set list filename.");
  }
  return {};
}

Status write_set_list(Destination& destination, std::string_view contents) {
  auto file = destination.take_file();
  if (!file) return fail("Export file unavailable.");
  for (std::size_t at = 0; at < contents.size(); at += kLargestWriteCall) {
    std::size_t size = std::min(kLargestWriteCall, contents.size() - at);
    if (!file->write(contents.substr(at, size))) return fail("Cannot write the set list.");
  }
  file.reset();  // closes it; the destination reopens it by its path to sync
  return destination.publish();
}

Result<bool> set_list_worker(Dialogs& dialogs, const std::string& contents, const std::string& filename,
                             FileOps& ops) {
  DialogChoice choice = dialogs.save_file(FileFilter{"CSV set list", {"csv"}}, filename);
  // Dismissal is a plain false, not an error.
  if (choice.kind == DialogChoice::Kind::dismissed) return false;
  if (choice.kind != DialogChoice::Kind::path) return fail("Invalid export destination.");
  auto extension = extension_of(choice.path);
  // The comparison is exact, so "List.CSV" is refused.
  if (!extension || !is_valid_utf8(*extension) || *extension != "csv") return fail("Choose a file ending in .csv.");

  auto destination = Destination::create(choice.path, contents.size(), ops);
  if (!destination) return fail(destination.error());
  if (auto written = write_set_list(*destination, contents); !written) {
    // A failed list leaves nothing behind, except where the message itself says the partial file stays.
    if (written.error() != kPublishRetained) {
      ops.unlink(destination->temporary().c_str());
    }
    return fail(written.error());
  }
  return true;
}

}  // namespace halvane_lib::export_
