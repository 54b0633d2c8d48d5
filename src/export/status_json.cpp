/*
 * Turns recording and export status records into JSON objects with fixed keys for the page.
 */
#include "export/export_state.hpp"
#include "export/recording_state.hpp"

namespace halvane_lib::export_ {

Json recording_status_json(const RecordingStatus& status) {
  Json out = Json::object();
  out["active"] = status.active;
  out["completed"] = status.completed;
  out["frames"] = status.frames;
  out["message"] = status.message;
  // An absent recovery file becomes JSON null rather than a missing key.
  out["recoveryFile"] = status.recoveryFile ? Json(*status.recoveryFile) : Json(nullptr);
  return out;
}

// The record is copied under the lock and converted after the lock is released; a poisoned lock
// answers a message instead.
Result<Json> recording_status_json(RecordingState& state) {
  RecordingStatus copy;
  {
    auto guard = state.status->lock();
    if (!guard) return fail("Recording status unavailable.");
    copy = **guard;
  }
  return recording_status_json(copy);
}

Json export_status_json(const JobStatus& status) {
  Json out = Json::object();
  out["completed"] = status.completed;
  out["message"] = status.message;
  out["renderedFrames"] = status.renderedFrames;
  out["running"] = status.running;
  out["totalFrames"] = status.totalFrames;
  return out;
}

}  // namespace halvane_lib::export_
