/*
 * Keeps one export job's progress record and its cancel flag in shared pointers, so every copy of
 * the state, and any worker it hands them to, sees the same job behind a poisonable lock and the
 * same flag.
 */
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "common/json.hpp"
#include "common/poisonable.hpp"

namespace halvane_lib::export_ {

struct JobStatus {
  std::string message = "No export created.";
  std::uint64_t renderedFrames = 0;
  std::uint64_t totalFrames = 0;
  bool running = false;
  bool completed = false;
};

Json export_status_json(const JobStatus& status);

struct ExportState {
  std::shared_ptr<Poisonable<JobStatus>> job = std::make_shared<Poisonable<JobStatus>>();
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace halvane_lib::export_
