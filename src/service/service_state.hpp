#pragma once
#include <atomic>
#include <memory>

namespace halvane_lib {

// One studio-service request at a time.
struct ServiceState {
  std::shared_ptr<std::atomic<bool>> busy = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace halvane_lib
