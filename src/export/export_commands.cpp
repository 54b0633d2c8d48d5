/*
 * Handles the export commands from the page. studio_export reads the request. Status copies the
 * shared job status under its lock, and cancel sets the shared atomic flag. Render checks the
 * sample rate, marks the job as running and starts render_worker on a worker. The worker loads the
 * saved set, computes its length, asks for a destination and renders into it. It removes the
 * temporary file unless the error says the file was kept. studio_save_set_list checks the list
 * first and saves it on a worker.
 */
#include "export/export_commands.hpp"

#include <array>
#include <stdexcept>
#include <string_view>

#include "common/request_reader.hpp"
#include "common/scope_exit.hpp"
#include "export/destination.hpp"
#include "export/render.hpp"
#include "export/set_list.hpp"
#include "export/wav_writer.hpp"
#include "workspace/workspace_state.hpp"

namespace halvane_lib {

namespace export_ {

Result<ExportRequest> read_export_request(const Json& value) {
  static constexpr std::array<std::string_view, 3> kOperations{"status", "cancel", "render"};
  auto operation = reader::read_operation(value, "internally tagged enum Request", kOperations);
  if (!operation) return fail(operation.error());
  ExportRequest request;
  if (*operation == "status") return request;
  if (*operation == "cancel") {
    request.operation = ExportRequest::Operation::cancel;
    return request;
  }
  // Only render needs a field: sample_rate, read as an unsigned 32-bit number.
  request.operation = ExportRequest::Operation::render;
  if (auto read = reader::read_fields(value, {reader::required("sample_rate", request.sample_rate, reader::as_u32)},
                                      "operation");
      !read) {
    return fail(read.error());
  }
  return request;
}

namespace {

Answer render_steps(std::uint32_t rate, Dialogs& dialogs, workspace::Workspace& workspace,
                    Poisonable<JobStatus>& job, const std::atomic<bool>& cancel) {
  auto saved = workspace.load();
  if (!saved) return fail(saved.error());
  // A missing or non-object "project" is passed on as null, for project_from_value to judge.
  auto member = saved->is_object() ? saved->find("project") : saved->end();
  auto project = workspace::project_from_value(member != saved->end() ? *member : Json(nullptr));
  if (!project) return fail("Invalid saved set.");
  if (project->items.empty()) return fail("Save a set with at least one analyzed track before exporting.");

  const auto& last = project->items.back();
  // The set's length is taken from the last item's start plus its duration.
  std::uint64_t total = frame_index(last.start_sec + last.duration_sec, rate);
  // Written as a division so the frame count × frame size product cannot overflow before it is
  // compared.
  if (total >= kWavDataLimit / kWavFrameBytes) {
    return fail("This set exceeds the 4 GiB WAV container limit. Export a shorter set.");
  }

  // A dismissed dialog reads as a cancel; any other non-path choice is an invalid destination.
  DialogChoice choice = dialogs.save_file(FileFilter{"Stereo WAV", {"wav"}}, "Halvane set.wav");
  if (choice.kind == DialogChoice::Kind::dismissed) return fail("Export cancelled.");
  if (choice.kind != DialogChoice::Kind::path) return fail("Invalid export destination.");

  // The reserve is the full data size; the check above keeps this product in range.
  auto destination = Destination::create(choice.path, total * kWavFrameBytes);
  if (!destination) return fail(destination.error());
  auto frames = render_project(workspace, *project, *destination, rate, job, cancel);
  if (!frames) {
    // The destination is this worker's: a failed export leaves no temporary file behind unless the message
    // tells the user it was kept.
    if (frames.error() != kFinalizeRetained && frames.error() != kPublishRetained) {
      // The result of unlink is not checked; the render's own error is what the caller gets.
      system_file_ops().unlink(destination->temporary().c_str());
    }
    return fail(frames.error());
  }
  return Json{{"frames", *frames}, {"sampleRate", rate}};
}

}  // namespace

Answer render_worker(std::uint32_t sample_rate, const std::shared_ptr<Dialogs>& dialogs,
                     workspace::Workspace& workspace, Poisonable<JobStatus>& job, const std::atomic<bool>& cancel) {
  // Whatever ends the worker, a task that dies included, the export stops counting as running.
  bool settled = false;
  // This runs on every exit, including a thrown exception. `settled` stops it from overwriting the
  // normal outcome below. If the lock cannot be taken, nothing is written.
  ScopeExit died([&] {
    if (settled) return;
    if (auto guard = job.lock()) {
      (*guard)->running = false;
      (*guard)->message = "Export worker failed.";
    }
  });
  if (!dialogs) throw std::logic_error("no dialog facility");
  Answer result = render_steps(sample_rate, *dialogs, workspace, job, cancel);
  settled = true;
  // A message is written only on failure; on success the status keeps whatever the render left in
  // it.
  if (auto guard = job.lock()) {
    (*guard)->running = false;
    if (!result) (*guard)->message = result.error();
  }
  return result;
}

}  // namespace export_

void studio_export(CommandCall call) {
  auto ws = state_argument<WorkspaceState>(call, "ws");
  if (!ws) return call.answer(fail(ws.error()));
  auto state = state_argument<export_::ExportState>(call, "state");
  if (!state) return call.answer(fail(state.error()));
  auto request = page_argument(call, "request", export_::read_export_request);
  if (!request) return call.answer(fail(request.error()));

  std::shared_ptr<export_::ExportState> exports = *state;
  switch (request->operation) {
    case export_::ExportRequest::Operation::status: {
      export_::JobStatus copy;
      {
        auto guard = exports->job->lock();
        if (!guard) return call.answer(fail(export_::kExportStatusUnavailable));
        copy = **guard;
      }
      return call.answer(export_::export_status_json(copy));
    }
    case export_::ExportRequest::Operation::cancel:
      // Answers at once; the render stops only when the worker reads the flag.
      exports->cancel->store(true);
      return call.answer(Json(nullptr));
    case export_::ExportRequest::Operation::render:
      break;
  }

  const std::uint32_t rate = request->sample_rate;
  if (rate != 44'100 && rate != 48'000) return call.answer(fail("Choose 44.1 or 48 kHz WAV export."));
  auto workspace = (*ws)->get();
  if (!workspace) return call.answer(fail(workspace.error()));
  {
    auto guard = exports->job->lock();
    if (!guard) return call.answer(fail(export_::kExportStatusUnavailable));
    // The running check and the reset happen under one lock, so two renders cannot both begin.
    if ((*guard)->running) return call.answer(fail("An export is already running."));
    **guard = export_::JobStatus{};
    (*guard)->message = "Choose an export destination.";
    (*guard)->running = true;
  }
  // Cleared after the job is marked running, so a cancel left from an earlier export does not stop
  // this one.
  exports->cancel->store(false);

  std::shared_ptr<Dialogs> dialogs = call.app()->dialogs;
  // Everything is captured by value; the shared pointers keep the dialogs, workspace and export
  // state alive while the worker runs.
  run_worker(call, [rate, dialogs, workspace = *workspace, exports]() -> Answer {
    return export_::render_worker(rate, dialogs, *workspace, *exports->job, *exports->cancel);
  });
}

void studio_save_set_list(CommandCall call) {
  auto contents = page_argument(call, "contents", reader::as_string);
  if (!contents) return call.answer(fail(contents.error()));
  auto filename = page_argument(call, "filename", reader::as_string);
  if (!filename) return call.answer(fail(filename.error()));
  // Checked before any worker starts, so bad contents are refused without opening a dialog.
  if (auto checked = export_::check_set_list(*contents, *filename); !checked) return call.answer(fail(checked.error()));

  std::shared_ptr<Dialogs> dialogs = call.app()->dialogs;
  run_worker(call, [dialogs, contents = std::move(*contents), filename = std::move(*filename)]() -> Answer {
    // A missing dialog facility throws inside the worker instead of failing with an answer.
    if (!dialogs) throw std::logic_error("no dialog facility");
    auto saved = export_::set_list_worker(*dialogs, contents, filename);
    if (!saved) return fail(saved.error());
    return Json(*saved);
  });
}

}  // namespace halvane_lib
