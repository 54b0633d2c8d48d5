/*
 * Turns the engine's live lane state into status records and serializes status snapshots to JSON.
 * lane_status reads each mixer lane into a LaneStatus entry and, as it does, starts a new peak
 * window for that lane. The two JSON functions write each field under a fixed camelCase key.
 * Floats are widened to double and absent text is written as null.
 */
#include "engine/engine_status.hpp"

namespace halvane_lib::engine {

namespace {
// 32-bit floats are written as the 64-bit number they widen to (0.8f reads 0.800000011920929).
Json widened(float value) { return Json(static_cast<double>(value)); }

// An absent value is written as JSON null instead of the key being left out, so every key is
// always present.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }
}  // namespace

std::array<LaneStatus, kLaneCount> lane_status(Lanes& lanes) {
  std::array<LaneStatus, kLaneCount> entries;
  for (std::size_t slot = 0; slot < kLaneCount; ++slot) {
    Lane& lane = lanes[slot];
    LaneStatus& entry = entries[slot];
    entry.trackId = lane.track_id;
    // Without a track, position and duration keep whatever defaults LaneStatus gives them.
    if (lane.track) {
      // Position is stored in source frames, so it is divided by the track's own rate: 96000
      // frames of a 48000 Hz track read 2.0 seconds.
      entry.positionSec = lane.position / static_cast<double>(lane.track->analysis.sample_rate);
      entry.durationSec = lane.track->analysis.duration_sec;
    }
    entry.playing = lane.playing;
    entry.gain = lane.gain;
    entry.cue = lane.cue;
    entry.master = lane.master;
    entry.peak = lane.peak;
    // Clearing the peak after it is read means each entry reports the largest magnitude since the
    // previous call.
    lane.peak = 0;
  }
  return entries;
}

Json lane_status_json(const LaneStatus& lane) {
  Json json = Json::object();
  json["trackId"] = optional_text(lane.trackId);
  json["positionSec"] = lane.positionSec;
  json["durationSec"] = lane.durationSec;
  json["playing"] = lane.playing;
  json["gain"] = widened(lane.gain);
  json["cue"] = lane.cue;
  json["master"] = lane.master;
  json["peak"] = widened(lane.peak);
  return json;
}

Json engine_status_json(const AudioStatus& status) {
  Json voices = Json::array();
  for (const auto& lane : status.voices) voices.push_back(lane_status_json(lane));
  Json json = Json::object();
  json["running"] = status.running;
  json["device"] = optional_text(status.device);
  json["channels"] = status.channels;
  json["sampleRate"] = status.sampleRate;
  json["bufferFrames"] = status.bufferFrames;
  json["underrunFrames"] = status.underrunFrames;
  json["deviceErrors"] = status.deviceErrors;
  json["clippedFrames"] = status.clippedFrames;
  json["voices"] = std::move(voices);
  json["crossfader"] = widened(status.crossfader);
  json["masterPeak"] = widened(status.masterPeak);
  return json;
}

}  // namespace halvane_lib::engine
