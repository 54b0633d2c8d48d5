#pragma once
#include <atomic>

namespace halvane_lib {

// The page's unsaved-edits flag: written by studio_unsaved, read by the quit guard.
struct Unsaved {
  std::atomic<bool> dirty{false};
};

}  // namespace halvane_lib
