#pragma once
#include <atomic>
#include <memory>

namespace halvane_lib {

// One analysis at a time, and the flag that cancels it.
struct AnalysisJobs {
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace halvane_lib
