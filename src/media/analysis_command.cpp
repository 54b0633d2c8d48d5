/*
 * Implements the studio_analysis command, which takes a workspace state, an analysis job slot and
 * a page request tagged by operation. A cancel request sets the shared cancel flag and answers
 * null at once. Analyze and correct requests claim the single running slot, clear the cancel flag
 * and run on a worker. Analyze decodes the track file and stores its fresh Analysis against the
 * file's fingerprint. Correct validates the page's tempo, key and offset, rewrites the stored
 * record and saves it marked as corrected.
 */
#include "media/analysis_command.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <variant>

#include "common/request_reader.hpp"
#include "common/scope_exit.hpp"
#include "media/analysis.hpp"
#include "media/analysis_jobs.hpp"
#include "media/decoded_track.hpp"
#include "media/key.hpp"
#include "workspace/workspace_state.hpp"

namespace halvane_lib {

namespace {

constexpr const char* kAlreadyRunning = "An analysis operation is already running.";
constexpr const char* kCorrectionBounds =
    "Enter a tempo from 40 to 220 BPM, a musical key and a nonnegative beat offset.";
constexpr const char* kNotAnalysed = "Analyze the track before correcting it.";
constexpr const char* kAnalyseAgain = "Analyze this track again.";
constexpr const char* kOffsetPastEnd = "Beat offset must lie within the track.";

struct AnalyzeRequest {
  std::string id;
};
struct CancelRequest {};
struct CorrectRequest {
  std::string id;
  double bpm = 0;
  std::optional<std::string> key;
  double beat_offset_sec = 0;
};
using AnalysisRequest = std::variant<AnalyzeRequest, CancelRequest, CorrectRequest>;

constexpr std::array<std::string_view, 3> kOperations{"analyze", "cancel", "correct"};

// read_operation limits the tag to kOperations, so a request past the first two checks is a
// correction. When key is absent, CorrectRequest::key stays empty, and the correction then clears
// the record's key.
Result<AnalysisRequest> read_analysis_request(const Json& value) {
  auto operation = reader::read_operation(value, "internally tagged enum Request", kOperations);
  if (!operation) return fail(operation.error());
  if (*operation == "cancel") return AnalysisRequest(CancelRequest{});
  if (*operation == "analyze") {
    AnalyzeRequest analyze;
    auto read = reader::read_fields(value, {reader::required("id", analyze.id, reader::as_string)}, "operation");
    if (!read) return fail(read.error());
    return AnalysisRequest(std::move(analyze));
  }
  CorrectRequest correct;
  auto read = reader::read_fields(value,
                                  {reader::required("id", correct.id, reader::as_string),
                                   reader::required("bpm", correct.bpm, reader::as_f64),
                                   reader::optional("key", correct.key, reader::as_optional_string),
                                   reader::required("beat_offset_sec", correct.beat_offset_sec, reader::as_f64)},
                                  "operation");
  if (!read) return fail(read.error());
  return AnalysisRequest(std::move(correct));
}

// The cancel flag goes to decode, which is asked for measurements only and no playback frames; a
// cancelled run fails with decode's own error text.
Answer analyze(workspace::Workspace& workspace, const AnalyzeRequest& request, const std::atomic<bool>& cancel) {
  auto file = workspace.track_file(request.id);
  if (!file) return fail(file.error());
  auto decoded = media::decode(file->path, cancel, false);
  if (!decoded) return fail(decoded.error());
  Json value = media::analysis_json(decoded->analysis);
  // Stored only while the row still describes the file that was measured.
  if (auto stored = workspace.analysis(request.id, value, file->fingerprint); !stored) return fail(stored.error());
  return value;
}

Answer correct(workspace::Workspace& workspace, const CorrectRequest& request) {
  // Bounds are checked before any workspace access. The tempo must be finite and within 40–220
  // inclusive, the offset finite and at least 0, and the key absent or accepted by valid_key; a
  // bpm of 39.9 or NaN fails with kCorrectionBounds.
  const bool tempo_ok = std::isfinite(request.bpm) && request.bpm >= 40.0 && request.bpm <= 220.0;
  const bool offset_ok = std::isfinite(request.beat_offset_sec) && request.beat_offset_sec >= 0.0;
  const bool key_ok = !request.key || media::valid_key(*request.key);
  if (!tempo_ok || !offset_ok || !key_ok) return fail(kCorrectionBounds);

  // There are three outcomes: an error, no stored analysis (kNotAnalysed), or stored text that is
  // reparsed. Text that cannot be parsed asks for a fresh analysis instead of passing the parse
  // error to the page.
  auto stored = workspace.stored_analysis(request.id);
  if (!stored) return fail(stored.error());
  if (!*stored) return fail(kNotAnalysed);
  auto record = media::analysis_from_json((*stored)->analysis);
  if (!record) return fail(kAnalyseAgain);
  // Written as a negated less-than so the offset must fall strictly before the end, and a NaN
  // duration fails too; an offset of 180.0 on a 180.0 s track fails.
  if (!(request.beat_offset_sec < record->duration_sec)) return fail(kOffsetPastEnd);

  // Only the tempo, key, offset and the corrected flag change; the measurements, waveform and
  // source hash are kept. Saving uses the fingerprint stored with the old record.
  record->bpm = request.bpm;
  record->key = request.key;
  record->beat_offset_sec = request.beat_offset_sec;
  record->corrected = true;
  Json value = media::analysis_json(*record);
  if (auto saved = workspace.analysis(request.id, value, (*stored)->fingerprint); !saved) return fail(saved.error());
  return value;
}

}  // namespace

void studio_analysis(CommandCall call) {
  auto state = state_argument<WorkspaceState>(call, "state");
  if (!state) return call.answer(fail(state.error()));
  auto jobs = state_argument<AnalysisJobs>(call, "jobs");
  if (!jobs) return call.answer(fail(jobs.error()));
  auto request = page_argument(call, "request", read_analysis_request);
  if (!request) return call.answer(fail(request.error()));

  // Copies of the shared flags are taken so that the worker lambda holds its own references to
  // them.
  std::shared_ptr<std::atomic<bool>> running = (*jobs)->running;
  std::shared_ptr<std::atomic<bool>> cancel = (*jobs)->cancel;
  if (std::holds_alternative<CancelRequest>(*request)) {
    // A cancel does not consult running: it sets the flag even when nothing runs, and the next
    // analyze or correct clears it when it claims the slot.
    cancel->store(true);
    return call.answer(Json(nullptr));
  }

  auto workspace = (*state)->get();
  if (!workspace) return call.answer(fail(workspace.error()));
  // When the slot is already taken, a second analyze or correct answers kAlreadyRunning and leaves
  // the running job alone.
  if (!OnceAtATime::try_set(*running)) return call.answer(fail(kAlreadyRunning));
  // Cleared when the worker returns, or when its task is dropped without running.
  auto claim = std::make_shared<OnceAtATime::Claim>(running.get());
  // The flag is cleared only after the claim succeeds, so a refused request cannot undo a cancel
  // aimed at the running job.
  cancel->store(false);

  run_worker(call, [workspace = *workspace, request = std::move(*request), running, cancel, claim]() -> Answer {
    // Releasing through ScopeExit frees the slot even if analyze or correct throws.
    ScopeExit release([&claim] { claim->release(); });
    if (const auto* analyze_request = std::get_if<AnalyzeRequest>(&request)) {
      return analyze(*workspace, *analyze_request, *cancel);
    }
    return correct(*workspace, std::get<CorrectRequest>(request));
  });
}

}  // namespace halvane_lib
