#pragma once
#include <cstdint>
#include <memory>

#include "common/json.hpp"
#include "common/result.hpp"
#include "export/export_state.hpp"
#include "lib/frame/command_frame.hpp"
#include "workspace/workspace.hpp"

namespace halvane_lib {
void studio_export(CommandCall call);
void studio_save_set_list(CommandCall call);
}  // namespace halvane_lib

namespace halvane_lib::export_ {

struct ExportRequest {
  enum class Operation { status, cancel, render };
  Operation operation = Operation::status;
  std::uint32_t sample_rate = 0;  // render only
};

// The `request` of `studio_export`: "status", "cancel", or "render" with `sample_rate` (u32).
Result<ExportRequest> read_export_request(const Json& value);

// Loads the newest saved set, asks where to save, creates the destination and renders. Answers
// {frames, sampleRate} or the message, which also ends up in the job status with running false.
// A worker that dies on the way still ends with running false and "Export worker failed.".
Answer render_worker(std::uint32_t sample_rate, const std::shared_ptr<Dialogs>& dialogs,
                     workspace::Workspace& workspace, Poisonable<JobStatus>& job, const std::atomic<bool>& cancel);

}  // namespace halvane_lib::export_
