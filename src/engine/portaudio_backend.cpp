#include "engine/portaudio_backend.hpp"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <portaudio.h>

#include <array>
#include <atomic>
#include <cstdarg>

namespace halvane_lib::engine {

namespace {

// ALSA reports every PCM it cannot open while PortAudio probes; none of that concerns the user.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
void quiet_jack(const char*) {}

// PortAudio also probes JACK, whose library complains on standard error when no server runs. It is
// loaded with PortAudio, so its message hooks are found by name; nothing happens without it.
void quiet_jack_messages() {
  using SetMessageHook = void (*)(void (*)(const char*));
  for (const char* hook : {"jack_set_error_function", "jack_set_info_function"}) {
    if (auto set = reinterpret_cast<SetMessageHook>(dlsym(RTLD_DEFAULT, hook))) set(&quiet_jack);
  }
}

class PortAudioStream : public OutputStream {
 public:
  PortAudioStream(RenderTarget* target, std::atomic<std::uint64_t>* device_errors)
      : target_(target), device_errors_(device_errors) {}

  ~PortAudioStream() override {
    // Asked for: the end that follows is not a device error.
    stopping_.store(true);
    if (stream_) {
      if (started_) Pa_AbortStream(stream_);
      Pa_CloseStream(stream_);
    }
  }

  Status open(PaDeviceIndex device, const StreamConfig& config) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (!info) return fail("no device");
    PaStreamParameters parameters{};
    parameters.device = device;
    parameters.channelCount = config.channels;
    parameters.sampleFormat = paFloat32;
    parameters.suggestedLatency = info->defaultLowOutputLatency;
    PaError error = Pa_OpenStream(&stream_, nullptr, &parameters, config.sample_rate, config.buffer_frames,
                                  paClipOff | paDitherOff, &PortAudioStream::on_buffer, this);
    if (error != paNoError) {
      stream_ = nullptr;
      return fail(Pa_GetErrorText(error));
    }
    if (Pa_SetStreamFinishedCallback(stream_, &PortAudioStream::on_finished) != paNoError) {
      return fail("no finished callback");
    }
    return {};
  }

  Status start() override {
    PaError error = Pa_StartStream(stream_);
    if (error != paNoError) return fail(Pa_GetErrorText(error));
    started_ = true;
    return {};
  }

 private:
  static int on_buffer(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                       PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<PortAudioStream*>(user);
    render_output(*self->target_, static_cast<float*>(output), frames * self->target_->channels);
    return paContinue;
  }

  // The callback never asks to finish, so an end nobody asked for means the device failed.
  static void on_finished(void* user) {
    auto* self = static_cast<PortAudioStream*>(user);
    if (!self->stopping_.load()) self->device_errors_->fetch_add(1);
  }

  RenderTarget* target_;
  std::atomic<std::uint64_t>* device_errors_;
  std::atomic<bool> stopping_{false};
  PaStream* stream_ = nullptr;
  bool started_ = false;
};

class PortAudioBackend : public OutputBackend {
 public:
  // Every other call follows a listing, so PortAudio starts at the first listing, on the engine thread,
  // rather than holding up start-up while it probes every ALSA device.
  Result<std::vector<DeviceId>> devices() override {
    if (!initialise()) return fail("PortAudio unavailable");
    PaDeviceIndex count = Pa_GetDeviceCount();
    if (count < 0) return fail(Pa_GetErrorText(count));
    std::vector<DeviceId> ids;
    for (PaDeviceIndex i = 0; i < count; ++i) ids.push_back(i);
    return ids;
  }

  Result<std::string> device_name(DeviceId device) override {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (!info || !info->name) return fail("no name");
    return std::string(info->name);
  }

  Result<std::vector<OutputConfigRange>> output_ranges(DeviceId device) override {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (!info) return fail("no device");
    std::vector<OutputConfigRange> ranges;
    if (info->maxOutputChannels < 1) return ranges;
    auto works = [&](int channels) {
      if (channels > info->maxOutputChannels) return false;
      PaStreamParameters parameters{};
      parameters.device = device;
      parameters.channelCount = channels;
      parameters.sampleFormat = paFloat32;
      parameters.suggestedLatency = info->defaultLowOutputLatency;
      return Pa_IsFormatSupported(nullptr, &parameters, kStreamRate) == paFormatIsSupported;
    };
    const bool virtual_output = info->name && is_virtual_output(info->name);
    const std::array<int, 4> hardware_counts{8, 6, 4, 2};
    for (int channels : hardware_counts) {
      if (virtual_output && channels != 2) continue;
      if (works(channels)) ranges.push_back(float_at_48k(channels));
    }
    if (ranges.empty()) {
      // Still an output, but not one the engine can drive: describe what it does offer, so the device is
      // listed and a start names the reason.
      if (works(1)) {
        ranges.push_back(float_at_48k(1));
      } else {
        const auto rate = static_cast<std::uint32_t>(info->defaultSampleRate);
        const auto channels = static_cast<std::uint16_t>(std::min(info->maxOutputChannels, 2));
        ranges.push_back(OutputConfigRange{SampleFormat::f32, channels, rate, rate});
      }
    }
    return ranges;
  }

  Result<std::unique_ptr<OutputStream>> build_stream(DeviceId device, const StreamConfig& config,
                                                     RenderTarget* target,
                                                     std::atomic<std::uint64_t>* device_errors) override {
    auto stream = std::make_unique<PortAudioStream>(target, device_errors);
    if (auto opened = stream->open(device, config); !opened) return fail(opened.error());
    return std::unique_ptr<OutputStream>(std::move(stream));
  }

 private:
  static OutputConfigRange float_at_48k(int channels) {
    return OutputConfigRange{SampleFormat::f32, static_cast<std::uint16_t>(channels), kStreamRate, kStreamRate};
  }
  bool initialise() {
    if (!tried_) {
      tried_ = true;
      snd_lib_error_set_handler(&quiet_alsa);
      quiet_jack_messages();
      initialised_ = Pa_Initialize() == paNoError;
    }
    return initialised_;
  }
  bool tried_ = false;
  bool initialised_ = false;
};

}  // namespace

bool is_virtual_output(std::string_view name) {
  for (std::string_view mixing : {"default", "pulse", "pipewire", "dmix"}) {
    if (name == mixing) return true;
  }
  return false;
}

std::shared_ptr<OutputBackend> portaudio_backend() {
  static std::shared_ptr<OutputBackend> backend = std::make_shared<PortAudioBackend>();
  return backend;
}

}  // namespace halvane_lib::engine
