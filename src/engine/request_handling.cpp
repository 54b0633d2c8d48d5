/*
 * Carries out one audio request on the engine state. apply_audio_request picks the handler with
 * std::visit. Devices, start, stop, crossfader and stop-all act on the whole engine. Status, load
 * and the two recording kinds are refused here. Every other kind first finds its lane by slot and
 * then acts on that lane. Handlers check their inputs before writing any field. The device listing
 * is cached in parts.device_list: start takes it before the stream exists, and list_devices
 * answers with it while output runs.
 */
#include "engine/request_handling.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace halvane_lib::engine {

namespace {

using namespace request;

// Bounds are inclusive, so 0 and 1 both pass for the crossfader; NaN and infinities always fail.
bool within(float value, float low, float high) { return std::isfinite(value) && value >= low && value <= high; }

// A null Json is the success answer for every request except the device list.
Result<Json> done() { return Json(nullptr); }

// The slot is unsigned, so only the upper bound needs checking; any slot of kLaneCount or above is
// refused.
Result<Lane*> lane_at(EngineParts& parts, std::uint64_t slot) {
  if (slot >= kLaneCount) return fail("Invalid deck or lane.");
  return &parts.mixer.lanes[slot];
}

// With no output running, every call lists afresh and replaces the cache. A failed listing leaves
// the cache as it was.
Result<Json> list_devices(EngineParts& parts) {
  if (parts.output && parts.device_list) return *parts.device_list;
  auto list = output_device_list(*parts.backend);
  if (!list) return fail("Cannot enumerate audio devices.");
  parts.device_list = *list;
  return list;
}

// A listing that fails does not stop the start; it only leaves the cache unchanged. When output
// already runs, no new listing is taken.
Result<Json> start(EngineParts& parts, const Start& r) {
  std::optional<Json> listing;
  if (!parts.output) {
    // Taken before the stream exists, for `devices` while it runs.
    if (auto list = output_device_list(*parts.backend)) listing = std::move(*list);
  }
  if (auto started = start_output(*parts.backend, r.device, parts.output, parts.working, *parts.signals);
      !started) {
    return fail(started.error());
  }
  // The cache is stored only after a successful start, so a refused start keeps the older cache.
  if (listing) parts.device_list = std::move(listing);
  return done();
}

// Stop always succeeds, even when no output runs. Resetting output destroys the ActiveOutput,
// which frees the stream before the ring.
Result<Json> stop(EngineParts& parts) {
  silence_lanes(parts.mixer);
  parts.output.reset();
  parts.working.running = false;
  parts.signals->lanes_playing.store(false);
  return done();
}

// A playing lane is refused. When unload_lane yields a track, it goes to parts.released instead of
// being freed here.
Result<Json> unload(EngineParts& parts, Lane& lane) {
  if (lane.playing) return fail("Pause before unloading a lane.");
  if (auto track = unload_lane(lane)) parts.released.push_back(std::move(*track));
  return done();
}

// Pausing is always accepted; only playing needs output and a track. For example, a 480000-frame
// track at position 480000 restarts at 0 with its ramp gain at 0.
Result<Json> transport(EngineParts& parts, Lane& lane, const Transport& r) {
  if (r.playing) {
    if (!parts.output || !lane.track) return fail("Start audio output and load a track first.");
    // An ended track starts over.
    if (lane.position >= static_cast<double>(lane.frame_count())) {
      lane.position = 0;
      lane.ramp_gain = 0;
    }
  }
  lane.playing = r.playing;
  return done();
}

// The position is in frames: 12.5 s at 44100 Hz gives 551250. A seek to exactly the duration, or a
// NaN duration, is refused. The ramp gain goes back to 0.
Result<Json> seek(Lane& lane, const Seek& r) {
  if (!lane.track) return fail("Load a track first.");
  const double duration = lane.track->analysis.duration_sec;
  if (!std::isfinite(r.seconds) || r.seconds < 0 || !(r.seconds < duration)) {
    return fail("Seek position is outside the track.");
  }
  lane.position = r.seconds * static_cast<double>(lane.track->analysis.sample_rate);
  lane.ramp_gain = 0;
  return done();
}

// When both bounds are absent, the loop is cleared, even on an empty lane. Exactly one bound is
// refused.
Result<Json> loop(Lane& lane, const Loop& r) {
  if (!r.start && !r.end) {
    lane.loop_frames.reset();
    return done();
  }
  if (!r.start || !r.end) return fail("Specify both loop bounds.");
  if (!lane.track) return fail("Load a track first.");
  const double start = *r.start, end = *r.end;
  const double duration = lane.track->analysis.duration_sec;
  if (!std::isfinite(start) || !std::isfinite(end) || start < 0 || !(start < end) || end > duration) {
    return fail("Invalid loop range.");
  }
  const double rate = static_cast<double>(lane.track->analysis.sample_rate);
  // A loop to the very end must wrap at the last frame rather than run past it and end the track:
  // end x rate can round above the frame count.
  const double end_frames = std::min(end * rate, static_cast<double>(lane.frame_count()));
  const double start_frames = start * rate;
  // After clamping, the start can reach the end, for example when both bounds lie past the last
  // frame.
  if (!(start_frames < end_frames)) return fail("Invalid loop range.");
  lane.loop_frames = std::pair{start_frames, end_frames};
  return done();
}

}  // namespace

// Position, track and master routing are kept; only playback, cue and the ramp are cleared.
void silence_lanes(Mixer& mixer) {
  for (Lane& lane : mixer.lanes) {
    lane.playing = false;
    lane.cue = false;
    lane.ramp_gain = 0;
  }
}

Result<Json> apply_audio_request(const Request& request, EngineParts& parts) {
  return std::visit(
      [&](const auto& r) -> Result<Json> {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, Devices>) {
          return list_devices(parts);
        } else if constexpr (std::is_same_v<R, Start>) {
          return start(parts, r);
        } else if constexpr (std::is_same_v<R, Stop>) {
          return stop(parts);
        } else if constexpr (std::is_same_v<R, Crossfader>) {
          if (!within(r.value, 0.0f, 1.0f)) return fail("Invalid crossfader value.");
          parts.mixer.crossfader = r.value;
          return done();
        } else if constexpr (std::is_same_v<R, StopAll>) {
          // Unlike stop, this clears only `playing`: cue, ramp gain and the running output stay as
          // they are.
          for (Lane& lane : parts.mixer.lanes) lane.playing = false;
          return done();
        } else if constexpr (std::is_same_v<R, Status> || std::is_same_v<R, Load> ||
                             std::is_same_v<R, RecordStart> || std::is_same_v<R, RecordStop>) {
          return fail("Invalid audio command.");
        } else {
          // The lane operations.
          auto lane = lane_at(parts, r.slot);
          if (!lane) return fail(lane.error());
          Lane& l = **lane;
          if constexpr (std::is_same_v<R, Unload>) {
            return unload(parts, l);
          } else if constexpr (std::is_same_v<R, Transport>) {
            return transport(parts, l, r);
          } else if constexpr (std::is_same_v<R, Seek>) {
            return seek(l, r);
          } else if constexpr (std::is_same_v<R, Gain>) {
            if (!within(r.value, 0.0f, 2.0f)) return fail("Invalid gain.");
            l.gain = r.value;
            return done();
          } else if constexpr (std::is_same_v<R, Eq>) {
            if (!within(r.low, 0.0f, 2.0f) || !within(r.mid, 0.0f, 2.0f) || !within(r.high, 0.0f, 2.0f)) {
              return fail("Invalid EQ values.");
            }
            l.eq_low = r.low;
            l.eq_mid = r.mid;
            l.eq_high = r.high;
            return done();
          } else if constexpr (std::is_same_v<R, Cue>) {
            // Turning cue off is always accepted; turning it on needs running output with at least
            // four channels.
            if (r.enabled && (!parts.output || parts.working.channels < 4)) {
              return fail(
                  "Independent cue requires an active output with at least four channels. Cue is never routed "
                  "to master.");
            }
            l.cue = r.enabled;
            return done();
          } else if constexpr (std::is_same_v<R, Master>) {
            l.master = r.enabled;
            return done();
          } else {
            // Any request kind not handled above fails to compile here instead of falling through.
            static_assert(std::is_same_v<R, Loop>);
            return loop(l, r);
          }
        }
      },
      request);
}

}  // namespace halvane_lib::engine
