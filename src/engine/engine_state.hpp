#pragma once
#include <atomic>
#include <memory>

#include "common/poisonable.hpp"
#include "engine/audio_status.hpp"

namespace halvane_lib::engine {

class EngineState {
 public:
  // Creating the state starts the engine thread, which runs until the process ends.
  static std::shared_ptr<EngineState> create();

  std::shared_ptr<Poisonable<AudioStatus>> status = std::make_shared<Poisonable<AudioStatus>>();
  std::shared_ptr<std::atomic<bool>> loading = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace halvane_lib::engine
