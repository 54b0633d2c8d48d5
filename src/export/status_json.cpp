#include "export/export_state.hpp"
#include "export/recording_state.hpp"

namespace halvane_lib::export_ {

Json recording_status_json(const RecordingStatus& status) {
  Json out = Json::object();
  out["active"] = status.active;
  out["completed"] = status.completed;
  out["frames"] = status.frames;
  out["message"] = status.message;
  out["recoveryFile"] = status.recoveryFile ? Json(*status.recoveryFile) : Json(nullptr);
  return out;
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
