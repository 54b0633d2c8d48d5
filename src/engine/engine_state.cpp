#include "engine/engine_state.hpp"

#include "engine/audio_command.hpp"

namespace halvane_lib::engine {

std::shared_ptr<EngineState> EngineState::create() { return std::make_shared<EngineState>(); }

}  // namespace halvane_lib::engine

namespace halvane_lib {
void studio_audio(CommandCall call) { call.answer(fail(kNotBuiltYet)); }
}  // namespace halvane_lib
