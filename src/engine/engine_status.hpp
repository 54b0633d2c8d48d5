#pragma once
#include <array>

#include "common/json.hpp"
#include "engine/audio_status.hpp"
#include "engine/mixer.hpp"

namespace halvane_lib::engine {

// The six lane entries in slot order. Reads and resets every lane's peak, so only the engine thread calls it.
std::array<LaneStatus, kLaneCount> lane_status(Lanes& lanes);

Json lane_status_json(const LaneStatus& lane);
Json engine_status_json(const AudioStatus& status);

}  // namespace halvane_lib::engine
