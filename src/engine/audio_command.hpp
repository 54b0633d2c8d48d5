#pragma once
#include <chrono>

#include "lib/frame/command_frame.hpp"

namespace halvane_lib {

void studio_audio(CommandCall call);

namespace engine {
struct AudioCommandSeams {
  std::chrono::steady_clock::duration acknowledgement_wait = std::chrono::seconds(10);
};
// The command with a shorter acknowledgement wait, for tests.
void studio_audio(CommandCall call, const AudioCommandSeams& seams);
}  // namespace engine

}  // namespace halvane_lib
