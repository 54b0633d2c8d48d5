#pragma once
// Every file written for the user goes through one Destination: all bytes land in a temporary sibling of
// the chosen path, and only a complete, synced file takes the chosen name.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/durable_file.hpp"
#include "common/result.hpp"

namespace halvane_lib::export_ {

inline constexpr const char* kPublishRetained = "Cannot publish the rendered file. The partial file was retained.";

// Room demanded beyond the caller's own reserve before an export may start.
inline constexpr std::uint64_t kDestinationMargin = 67'108'864;

class Destination {
 public:
  // Refuses symbolic links and directories as targets, checks free space for `reserve` plus the margin and
  // creates the temporary sibling exclusively. `ops` is the file-system seam (tests fail single calls).
  static Result<Destination> create(std::filesystem::path target, std::uint64_t reserve,
                                    FileOps& ops = system_file_ops());

  Destination(Destination&&) noexcept = default;
  Destination& operator=(Destination&&) = delete;

  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temporary() const { return temporary_; }
  FileOps& ops() const { return *ops_; }

  // The open temporary file, handed out exactly once; none afterwards. The handle never removes the file
  // when it is dropped: whether a failed output's temporary file stays is each writer's decision.
  std::optional<DurableTemp> take_file();
  bool has_file() const { return file_.has_value(); }

  // Full device sync of the (already written and closed) temporary file, rename over the target, sync of
  // the target's directory. The destination stays usable for reading its paths afterwards.
  Status publish();

  // The temporary file name used for every kind of output: ".hv-render-<pid>-<ns since epoch>.partial.wav".
  static Result<std::string> temporary_name();

 private:
  Destination(std::filesystem::path target, std::filesystem::path temporary, DurableTemp file, FileOps& ops);
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::optional<DurableTemp> file_;
  FileOps* ops_;
};

}  // namespace halvane_lib::export_
