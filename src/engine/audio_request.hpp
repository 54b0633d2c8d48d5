#pragma once
// The record the page sends as the `request` of `studio_audio`: one operation and its fields. It is read
// once, before any shared state is touched, and then travels by value to the worker and the engine thread.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/json.hpp"
#include "common/result.hpp"

namespace halvane_lib::engine {

namespace request {
struct Devices {};
struct Start {
  std::uint64_t device = 0;
};
struct Stop {};
struct Status {};
struct Load {
  std::uint64_t slot = 0;
  std::string id;
};
struct Unload {
  std::uint64_t slot = 0;
};
struct Transport {
  std::uint64_t slot = 0;
  bool playing = false;
};
struct Seek {
  std::uint64_t slot = 0;
  double seconds = 0;
};
struct Gain {
  std::uint64_t slot = 0;
  float value = 0;
};
struct Eq {
  std::uint64_t slot = 0;
  float low = 0;
  float mid = 0;
  float high = 0;
};
struct Crossfader {
  float value = 0;
};
struct Cue {
  std::uint64_t slot = 0;
  bool enabled = false;
};
struct Master {
  std::uint64_t slot = 0;
  bool enabled = false;
};
struct Loop {
  std::uint64_t slot = 0;
  std::optional<double> start;
  std::optional<double> end;
};
struct StopAll {};
struct RecordStart {};
struct RecordStop {};
}  // namespace request

// In declaration order; the index of an alternative is its place in the page's operation list.
using Request = std::variant<request::Devices, request::Start, request::Stop, request::Status, request::Load,
                             request::Unload, request::Transport, request::Seek, request::Gain, request::Eq,
                             request::Crossfader, request::Cue, request::Master, request::Loop,
                             request::StopAll, request::RecordStart, request::RecordStop>;

// The operation's name as the page writes it ("stopAll").
const char* operation_name(const Request& request);

// Reads the `request` argument; a failure is the reader's text ("missing field `slot`", ...).
Result<Request> read_audio_request(const Json& value);

}  // namespace halvane_lib::engine
