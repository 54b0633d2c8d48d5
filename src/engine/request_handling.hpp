#pragma once
// The page's playback controls, carried out on the engine thread between two mixed frames.
#include <memory>
#include <optional>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "engine/audio_request.hpp"
#include "engine/audio_status.hpp"
#include "engine/mixer.hpp"
#include "engine/output.hpp"

namespace halvane_lib::engine {

// Everything the engine thread owns that a request may touch.
// The backend and the signals come first: a running stream refers to both, so they must outlive it.
struct EngineParts {
  std::shared_ptr<OutputBackend> backend;
  std::shared_ptr<EngineSignals> signals = std::make_shared<EngineSignals>();
  Mixer mixer;
  std::unique_ptr<ActiveOutput> output;
  AudioStatus working;  // the copy the engine publishes
  // The device list of the last listing: while a stream runs, listing anew could miss the busy device
  // and renumber the others, so `devices` answers this one then.
  std::optional<Json> device_list;
  // Tracks let go of (unloaded, replaced, refused); the owner frees them away from the mixing path.
  std::vector<media::DecodedTrack> released;
};

// One audio request: null, the device list, or one fixed refusal that leaves everything unchanged.
Result<Json> apply_audio_request(const Request& request, EngineParts& parts);

// What `stop` and a failed device do to the lanes: silent at once, cue routing off.
void silence_lanes(Mixer& mixer);

}  // namespace halvane_lib::engine
