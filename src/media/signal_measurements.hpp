#pragma once
// The single pass over a track's decoded frames: level, waveform overview, level envelope and chroma.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace halvane_lib::media {

struct MeasurementResult {
  float peak = 0;
  double rms = 0;
  std::vector<float> waveform;   // at most 1,024 values
  std::vector<double> envelope;  // one RMS value per floor(rate / 200) frames of mono audio
  std::array<double, 12> chroma{};  // index 0 = C ... 11 = B
};

// Transform length of the chroma windows for a rate: 4,096 up to 48 kHz, doubled until the rate divided
// by the doublings is at most 48 kHz, so high-rate files cover the same stretch of time and frequency.
std::size_t chroma_window_length(std::uint32_t sample_rate);
// Pitch class (0..11) a transform bin adds to, or -1 when its frequency lies outside 50..5,000 Hz.
int chroma_bin_class(std::size_t bin, std::uint32_t sample_rate, std::size_t window_length);

class SignalMeasurements {
 public:
  explicit SignalMeasurements(std::uint32_t sample_rate);
  ~SignalMeasurements();
  SignalMeasurements(const SignalMeasurements&) = delete;
  SignalMeasurements& operator=(const SignalMeasurements&) = delete;

  // One accepted frame; both values finite.
  void feed(float left, float right);

  // After the last frame; `accepted_frames` is at least 1.
  MeasurementResult finish(std::uint64_t accepted_frames);

 private:
  void close_block();
  void close_envelope();
  void close_chroma_window();

  std::uint32_t sample_rate_;
  float peak_ = 0;
  double sum_of_squares_ = 0;

  std::vector<float> waveform_;
  std::uint64_t block_size_ = 256;
  float block_peak_ = 0;
  std::uint64_t block_frames_ = 0;

  std::vector<double> envelope_;
  std::uint32_t frames_per_envelope_;
  double envelope_sum_ = 0;
  std::uint32_t envelope_frames_ = 0;

  std::array<double, 12> chroma_{};
  std::size_t window_length_;
  void* plan_;                      // shared FFTW plan per length
  const double* window_;            // shared table per length
  const std::int8_t* bin_classes_;  // shared table per rate
  double* chroma_in_;               // FFTW-aligned input buffer
  void* chroma_out_;                // FFTW-aligned complex output
  std::size_t chroma_fill_ = 0;
};

}  // namespace halvane_lib::media
