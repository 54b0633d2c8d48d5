/*
 * Connects the mixer's output ring to an audio device through an abstract backend. Devices are
 * filtered to those with at least one output range, and a device's number is its position in that
 * filtered list. start_output picks the first range with 32-bit float, two or more channels and
 * the stream rate. It builds a ring pre-filled with silence and a render target pointing at that
 * ring and at the shared signals. It then opens and starts the stream, and only after everything
 * succeeds does it fill in `active` and the working status. render_output is the device callback
 * side: it pops one frame per output frame and writes silence on underrun.
 */
#include "engine/output.hpp"

#include <algorithm>

namespace halvane_lib::engine {

namespace {

// The devices that count as outputs, in the audio system's order.
Result<std::vector<DeviceId>> output_devices(OutputBackend& backend) {
  auto all = backend.devices();
  if (!all) return fail(all.error());
  std::vector<DeviceId> outputs;
  for (DeviceId device : *all) {
    auto ranges = backend.output_ranges(device);
    // A device whose ranges cannot be read, or has none, is skipped, so it never gets a number.
    if (ranges && !ranges->empty()) outputs.push_back(device);
  }
  return outputs;
}

}  // namespace

void render_output(RenderTarget& target, float* samples, std::size_t sample_count) noexcept {
  const std::size_t channels = target.channels;
  // Zero channels would divide by zero below, so the buffer is left untouched.
  if (channels == 0) return;
  // A trailing partial frame, when sample_count is not a multiple of channels, is not written.
  const std::size_t frames = sample_count / channels;
  for (std::size_t f = 0; f < frames; ++f) {
    OutputFrame frame{0, 0, 0, 0};
    if (!target.ring->try_pop(frame)) {
      frame = OutputFrame{0, 0, 0, 0};
      // An empty ring counts as an underrun only while a lane is playing; silence with nothing
      // playing is not reported.
      if (target.lanes_playing->load(std::memory_order_relaxed)) {
        target.underrun_counter->fetch_add(1, std::memory_order_relaxed);
      }
    }
    float* out = samples + f * channels;
    // Channels past the ones written are zeroed, so a six-channel device gets silence on channels
    // 5 and 6.
    std::fill(out, out + channels, 0.0f);
    out[0] = frame[0];
    out[1] = frame[1];
    // The cue pair goes to channels 3 and 4 only on devices with at least four channels; otherwise
    // only the master pair is heard.
    if (channels >= 4) {
      out[2] = frame[2];
      out[3] = frame[3];
    }
  }
}

Result<Json> output_device_list(OutputBackend& backend) {
  auto devices = output_devices(backend);
  if (!devices) return fail(devices.error());
  Json list = Json::array();
  for (std::size_t number = 0; number < devices->size(); ++number) {
    auto name = backend.device_name((*devices)[number]);
    Json entry = Json::object();
    // The id is the position in the filtered list, which is the number start_output expects as
    // `device`.
    entry["id"] = number;
    entry["name"] = name ? *name : std::string("Unnamed output");
    list.push_back(std::move(entry));
  }
  return list;
}

std::optional<OutputConfigRange> select_output_config(const std::vector<OutputConfigRange>& ranges) {
  for (const auto& range : ranges) {
    // The first suitable range in the backend's order wins, even when a later one would also fit.
    if (range.format == SampleFormat::f32 && range.channels >= 2 && range.min_rate <= kStreamRate &&
        kStreamRate <= range.max_rate) {
      return range;
    }
  }
  return std::nullopt;
}

Status start_output(OutputBackend& backend, std::uint64_t device, std::unique_ptr<ActiveOutput>& active,
                    AudioStatus& working, EngineSignals& signals) {
  // A running output must be stopped before another can be started, so two streams never share the
  // signals.
  if (active) return fail("Stop audio before changing output devices.");
  auto devices = output_devices(backend);
  if (!devices) return fail("Audio devices unavailable.");
  if (device >= devices->size()) return fail("Selected output is unavailable.");
  const DeviceId chosen = (*devices)[device];
  auto ranges = backend.output_ranges(chosen);
  if (!ranges) return fail("Cannot inspect this output.");
  auto config = select_output_config(*ranges);
  if (!config) return fail("Select an output supporting stereo float audio at 48 kHz.");

  auto ring = std::make_unique<OutputRing>(kOutputRingFrames);
  // The ring starts full of silence, which covers the first callbacks before the engine's first refill.
  for (std::size_t i = 0; i < kOutputRingFrames; ++i) ring->try_push(OutputFrame{0, 0, 0, 0});
  auto target = std::make_unique<RenderTarget>(
      RenderTarget{ring.get(), config->channels, &signals.lanes_playing, &signals.underrun_counter});
  auto output = std::make_unique<ActiveOutput>(std::move(ring), std::move(target));

  StreamConfig stream_config{config->channels, kStreamRate, kStreamBufferFrames};
  auto stream = backend.build_stream(chosen, stream_config, output->target(), &signals.device_error_counter);
  if (!stream) return fail("Could not open 48 kHz / 256-frame output. Check the selected device.");
  output->attach(std::move(*stream));
  // If opening or starting fails, the half-built output is dropped here and `active` and `working`
  // stay unchanged.
  if (!output->stream()->start()) return fail("Could not start the audio output.");

  auto name = backend.device_name(chosen);
  working.running = true;
  working.device = name ? *name : std::string("Output");
  working.channels = config->channels;
  active = std::move(output);
  return {};
}

}  // namespace halvane_lib::engine
