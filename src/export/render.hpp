#pragma once
// The offline renderer: a saved set becomes one stereo 24-bit WAV at 44.1 or 48 kHz, item by item through
// a private mixer, with silence in the gaps, progress and cancel every 2,048 frames, and a publish at the end.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/poisonable.hpp"
#include "common/result.hpp"
#include "export/destination.hpp"
#include "export/export_state.hpp"
#include "workspace/project.hpp"
#include "workspace/workspace.hpp"

namespace halvane_lib::export_ {

inline constexpr std::uint64_t kProgressFrames = 2'048;
inline constexpr const char* kRenderCancelled = "Export cancelled. No final output was created.";
inline constexpr const char* kExportStatusUnavailable = "Export status unavailable.";
inline constexpr const char* kFinalizeRetained = "Cannot finalize the WAV. The partial file was retained.";

// round(seconds x rate), half away from zero, clamped to 0..2^64 - 1 (negative and NaN give 0).
std::uint64_t frame_index(double seconds, std::uint32_t rate);

// The cancel check and progress report made at every item start and every 2,048 frames.
Status report_progress(Poisonable<JobStatus>& job, const std::atomic<bool>& cancel, std::uint64_t frames);

// Answers the stored path of a track id, or the lookup's own message.
using TrackLookup = std::function<Result<std::string>(std::string_view track_id)>;

// Renders `project` into the destination's file and publishes it; answers the frames written. A failure
// while rendering or just before publishing removes the temporary file; one before anything was rendered
// leaves it to the caller, and the finalize and rename failures say that they kept it.
Result<std::uint64_t> render_project(workspace::Workspace& workspace, const workspace::Project& project,
                                     Destination& destination, std::uint32_t sample_rate,
                                     Poisonable<JobStatus>& job, const std::atomic<bool>& cancel);

// The same with the track lookup given (tests render generated files without a library).
Result<std::uint64_t> render_with_lookup(const TrackLookup& lookup, const workspace::Project& project,
                                         Destination& destination, std::uint32_t sample_rate,
                                         Poisonable<JobStatus>& job, const std::atomic<bool>& cancel);

}  // namespace halvane_lib::export_
