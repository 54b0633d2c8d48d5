/*
 * Starts the audio engine on its own thread and keeps the handles needed to reach and stop it.
 * create makes a command queue and keeps its sending end in the state. The receiving end, the
 * shared status snapshot and the seams move into a new thread that runs the engine loop. shutdown
 * sets the runner's stop flag and joins the thread.
 */
#include "engine/engine_state.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "engine/portaudio_backend.hpp"

namespace halvane_lib::engine {

// The thread reads `stop` through a raw pointer to this object, so the object must stay alive
// until the thread is joined, which shutdown does before resetting it.
class EngineRunner {
 public:
  std::atomic<bool> stop{false};
  std::thread thread;
};

EngineState::EngineState() = default;

// Destroying the state blocks until the loop ends its current pass and releases everything.
EngineState::~EngineState() { shutdown(); }

std::shared_ptr<EngineState> EngineState::create() {
  EngineSeams seams;
  seams.backend = portaudio_backend();
  return create(std::move(seams));
}

std::shared_ptr<EngineState> EngineState::create(EngineSeams seams) {
  auto state = std::make_shared<EngineState>();
  auto [sender, receiver] = make_command_queue(kCommandQueueCapacity);
  state->commands = std::move(sender);
  auto runner = std::make_shared<EngineRunner>();
  try {
    runner->thread = std::thread(
        [runner = runner.get(), receiver = std::move(receiver), status = state->status,
         seams = std::move(seams)]() mutable {
          EngineLoop loop(std::move(receiver), std::move(status), std::move(seams));
          run_engine(loop, runner->stop);
        });
  } catch (const std::system_error&) {
    // std::thread reports a failure to create the thread as std::system_error, and the process
    // then ends here without returning a state.
    std::fputs("Halvane could not start its audio engine.\n", stderr);
    std::abort();
  }
  // The runner is stored only after the thread has started, so a state from the default
  // constructor has no runner and its shutdown does nothing.
  state->runner_ = std::move(runner);
  return state;
}

void EngineState::shutdown() {
  if (!runner_) return;
  runner_->stop.store(true, std::memory_order_release);
  if (runner_->thread.joinable()) runner_->thread.join();
  runner_.reset();
}

}  // namespace halvane_lib::engine
