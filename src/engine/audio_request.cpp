/*
 * Reads the page's studio_audio request into the Request variant. read_operation first validates
 * the "operation" tag against kOperations. Operations without fields return at once; the others
 * declare their fields with required or optional and read them through with_fields, which skips
 * the tag member. operation_name maps a variant index back to the page's name through the same
 * array.
 */
#include "engine/audio_request.hpp"

#include <array>
#include <string_view>

#include "common/request_reader.hpp"

namespace halvane_lib::engine {

namespace {

using namespace reader;

// The order must match the alternatives of Request, because operation_name indexes this array by
// variant index; the static_assert checks only the count.
constexpr std::array<std::string_view, 17> kOperations{
    "devices", "start",      "stop", "status", "load",   "unload",  "transport",   "seek",      "gain",
    "eq",      "crossfader", "cue",  "master", "loop",   "stopAll", "recordStart", "recordStop"};

static_assert(std::variant_size_v<Request> == kOperations.size());

template <class T>
// `fields` write into `record`, so it is taken by reference and moved out only after the reading.
Result<Request> with_fields(const Json& value, T& record, std::initializer_list<Field> fields) {
  // The fields' callbacks refer to members of record, so record must still be alive here; it is
  // moved into the variant only after every field is read.
  if (auto read = read_fields(value, fields, "operation"); !read) return fail(read.error());
  return Request(std::move(record));
}

}  // namespace

// Example: a request::Seek has index 7 and gives "seek".
const char* operation_name(const Request& request) { return kOperations[request.index()].data(); }

Result<Request> read_audio_request(const Json& value) {
  auto operation = read_operation(value, "internally tagged enum Request", kOperations);
  if (!operation) return fail(operation.error());
  const std::string& op = *operation;

  // Only known operation names reach this point, so each branch matches exactly one entry.
  if (op == "devices") return Request(request::Devices{});
  if (op == "stop") return Request(request::Stop{});
  if (op == "status") return Request(request::Status{});
  if (op == "stopAll") return Request(request::StopAll{});
  if (op == "recordStart") return Request(request::RecordStart{});
  if (op == "recordStop") return Request(request::RecordStop{});

  if (op == "start") {
    request::Start r;
    // Example: {"operation":"start","device":2} gives Start{2}; a missing device fails with
    // "missing field `device`".
    return with_fields(value, r, {required("device", r.device, as_u64)});
  }
  if (op == "load") {
    request::Load r;
    return with_fields(value, r, {required("slot", r.slot, as_u64), required("id", r.id, as_string)});
  }
  if (op == "unload") {
    request::Unload r;
    return with_fields(value, r, {required("slot", r.slot, as_u64)});
  }
  if (op == "transport") {
    request::Transport r;
    return with_fields(value, r, {required("slot", r.slot, as_u64), required("playing", r.playing, as_bool)});
  }
  if (op == "seek") {
    request::Seek r;
    return with_fields(value, r, {required("slot", r.slot, as_u64), required("seconds", r.seconds, as_f64)});
  }
  if (op == "gain") {
    request::Gain r;
    // Gain accepts any JSON number and narrows it to float.
    return with_fields(value, r, {required("slot", r.slot, as_u64), required("value", r.value, as_f32)});
  }
  if (op == "eq") {
    request::Eq r;
    return with_fields(value, r,
                       {required("slot", r.slot, as_u64), required("low", r.low, as_f32),
                        required("mid", r.mid, as_f32), required("high", r.high, as_f32)});
  }
  if (op == "crossfader") {
    request::Crossfader r;
    return with_fields(value, r, {required("value", r.value, as_f32)});
  }
  if (op == "cue") {
    request::Cue r;
    return with_fields(value, r, {required("slot", r.slot, as_u64), required("enabled", r.enabled, as_bool)});
  }
  if (op == "master") {
    request::Master r;
    return with_fields(value, r, {required("slot", r.slot, as_u64), required("enabled", r.enabled, as_bool)});
  }
  // loop, the last operation with fields
  request::Loop r;
  // Only "loop" can reach here, since read_operation refused unknown names. start and end may be
  // absent or null, either way leaving the member empty; an extra member fails as unknown,
  // expected one of `slot`, `start`, `end`.
  return with_fields(value, r,
                     {required("slot", r.slot, as_u64), optional("start", r.start, as_optional_f64),
                      optional("end", r.end, as_optional_f64)});
}

}  // namespace halvane_lib::engine
