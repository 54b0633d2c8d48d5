#pragma once
#include <memory>
#include <string_view>

#include "engine/output.hpp"

namespace halvane_lib::engine {

// The machine's audio output through PortAudio on ALSA. One per process (PortAudio is initialised once
// and kept until exit).
std::shared_ptr<OutputBackend> portaudio_backend();

// Devices that mix into other outputs (default, pulse, pipewire, dmix) are offered as stereo only, so the
// cue pair never leaks into the speakers through a down-mix.
bool is_virtual_output(std::string_view device_name);

}  // namespace halvane_lib::engine
