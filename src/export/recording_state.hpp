#pragma once
// `export` is a C++ keyword, so the recording and export subsystem lives in halvane_lib::export_.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "common/poisonable.hpp"

namespace halvane_lib::export_ {

struct RecordingStatus {
  bool active = false;
  std::uint64_t frames = 0;
  bool completed = false;
  std::string message;
  std::optional<std::string> recoveryFile;
};

Json recording_status_json(const RecordingStatus& status);

struct RecordingState {
  std::shared_ptr<Poisonable<RecordingStatus>> status = std::make_shared<Poisonable<RecordingStatus>>();
};

// The status as the page reads it, or "Recording status unavailable." when its lock is poisoned.
Result<Json> recording_status_json(RecordingState& state);

}  // namespace halvane_lib::export_
