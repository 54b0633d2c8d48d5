#pragma once
#include <atomic>
#include <memory>

#include "common/poisonable.hpp"
#include "engine/audio_status.hpp"
#include "engine/engine_thread.hpp"

namespace halvane_lib::engine {

class EngineRunner;

class EngineState {
 public:
  // Creating the state starts the engine thread on the machine's audio output; it runs until the process
  // ends (nothing ever joins it in the program).
  static std::shared_ptr<EngineState> create();
  // The same over another output backend or clock, for tests.
  static std::shared_ptr<EngineState> create(EngineSeams seams);

  // A state without an engine thread: every command is refused as if the queue were busy.
  EngineState();
  ~EngineState();
  EngineState(const EngineState&) = delete;
  EngineState& operator=(const EngineState&) = delete;

  // Ends the engine thread and waits for it, releasing output, recording and tracks. For tests.
  void shutdown();

  CommandSender commands;
  std::shared_ptr<Poisonable<AudioStatus>> status = std::make_shared<Poisonable<AudioStatus>>();
  std::shared_ptr<std::atomic<bool>> loading = std::make_shared<std::atomic<bool>>(false);

 private:
  std::shared_ptr<EngineRunner> runner_;
};

}  // namespace halvane_lib::engine
