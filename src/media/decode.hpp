#pragma once
// Decoding with the seams tests and benchmarks use; production callers use `decode` of decoded_track.hpp.
#include <cstdint>
#include <functional>

#include "media/decoded_track.hpp"

namespace halvane_lib::media {

// How long each stage of one decode took, for benchmarks.
struct DecodeTimings {
  double hashing_sec = 0;
  double decoding_sec = 0;   // container reading and codec work
  double measuring_sec = 0;  // conversion, checks and measurements
};

struct DecodeOptions {
  // Called after every packet of the selected track has been handled, with the frames accepted so far.
  std::function<void(std::uint64_t accepted_frames)> after_packet;
  DecodeTimings* timings = nullptr;
};

Result<DecodedTrack> decode(std::string_view path, const std::atomic<bool>& cancel, bool want_frames,
                            const DecodeOptions& options);

}  // namespace halvane_lib::media
