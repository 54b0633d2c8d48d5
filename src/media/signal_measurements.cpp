/*
 * Measures a track in one pass. Each `feed` call updates the peak and the sum of squares, a
 * block-peak waveform, a mono RMS envelope, and a chroma vector built from Hann-windowed,
 * non-overlapping FFT windows. FFT plans, window tables and bin-to-pitch tables are built once per
 * length or rate, in process-wide maps under one mutex, and are never freed; the raw pointers an
 * instance keeps therefore stay valid. The required order is to construct, feed every frame, then
 * call `finish` once, which moves the vectors out.
 */
#include "media/signal_measurements.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>

namespace halvane_lib::media {

namespace {

constexpr std::size_t kBaseWindow = 4096;
constexpr std::uint32_t kHighestBaseRate = 48000;
constexpr std::size_t kWaveformLimit = 1024;

// FFTW's planner is not thread-safe, and plans and tables are worth making once per length or rate;
// executing a plan on new arrays is safe from any thread.
struct ChromaTables {
  fftw_plan plan = nullptr;
  std::vector<double> window;
};

std::mutex& tables_mutex() {
  // Allocated and never deleted, so it outlives static destruction.
  static auto* mutex = new std::mutex();
  return *mutex;
}

const ChromaTables& tables_for_length(std::size_t length) {
  // Kept for the life of the process, never torn down under a running decode.
  static auto* by_length = new std::map<std::size_t, ChromaTables>();
  std::lock_guard lock(tables_mutex());
  auto [it, inserted] = by_length->try_emplace(length);
  if (inserted) {
    double* in = fftw_alloc_real(length);
    fftw_complex* out = fftw_alloc_complex(length / 2 + 1);
    // FFTW_ESTIMATE plans without touching the scratch arrays, which are freed at once. Later runs
    // pass new arrays from fftw_alloc, whose alignment matches.
    it->second.plan = fftw_plan_dft_r2c_1d(static_cast<int>(length), in, out, FFTW_ESTIMATE);
    fftw_free(in);
    fftw_free(out);
    it->second.window.resize(length);
    for (std::size_t i = 0; i < length; ++i) {
      // Periodic Hann window: it divides by length, not by length - 1.
      it->second.window[i] =
          0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(length));
    }
  }
  // std::map nodes stay put when later entries are inserted, so this reference remains valid after
  // the lock is released.
  return it->second;
}

const std::vector<std::int8_t>& classes_for_rate(std::uint32_t rate) {
  static auto* by_rate = new std::map<std::uint32_t, std::vector<std::int8_t>>();
  const std::size_t length = chroma_window_length(rate);
  std::lock_guard lock(tables_mutex());
  auto [it, inserted] = by_rate->try_emplace(rate);
  if (inserted) {
    // Covers bins 0 .. length/2 - 1, the range that close_chroma_window reads.
    it->second.resize(length / 2);
    for (std::size_t bin = 0; bin < length / 2; ++bin) {
      it->second[bin] = static_cast<std::int8_t>(chroma_bin_class(bin, rate, length));
    }
  }
  return it->second;
}

}  // namespace

std::size_t chroma_window_length(std::uint32_t sample_rate) {
  // rate / 2^k <= 48 kHz, compared exactly as rate <= 48 kHz * 2^k
  std::uint64_t doublings = 1;
  while (sample_rate > kHighestBaseRate * doublings) doublings *= 2;
  return kBaseWindow * doublings;
}

int chroma_bin_class(std::size_t bin, std::uint32_t sample_rate, std::size_t window_length) {
  if (bin < 1 || bin >= window_length / 2) return -1;
  const double frequency =
      static_cast<double>(bin) * static_cast<double>(sample_rate) / static_cast<double>(window_length);
  if (!(frequency >= 50.0 && frequency <= 5000.0)) return -1;
  // Rounds to the nearest MIDI note. For example, bin 41 at 44,100 Hz with 4,096 points is 441.4
  // Hz, which gives note 69 and class 9.
  const double note = std::round(12.0 * std::log2(frequency / 440.0) + 69.0);
  const long long whole = static_cast<long long>(note);
  // The double modulo keeps the class in 0..11 whatever the sign.
  return static_cast<int>(((whole % 12) + 12) % 12);
}

// Envelope steps are rate / 200 frames, truncated and at least 1; at 44,100 Hz that is 220 frames.
SignalMeasurements::SignalMeasurements(std::uint32_t sample_rate)
    : sample_rate_(sample_rate),
      frames_per_envelope_(sample_rate / 200 > 0 ? sample_rate / 200 : 1),
      window_length_(chroma_window_length(sample_rate)) {
  const ChromaTables& tables = tables_for_length(window_length_);
  plan_ = tables.plan;
  window_ = tables.window.data();
  bin_classes_ = classes_for_rate(sample_rate).data();
  chroma_in_ = fftw_alloc_real(window_length_);
  chroma_out_ = fftw_alloc_complex(window_length_ / 2 + 1);
  // A six-hour track at 200 values per second; reserving avoids copies for ordinary lengths.
  envelope_.reserve(200 * 60 * 10);
  waveform_.reserve(kWaveformLimit);
}

SignalMeasurements::~SignalMeasurements() {
  if (chroma_in_) fftw_free(chroma_in_);
  if (chroma_out_) fftw_free(chroma_out_);
}

void SignalMeasurements::feed(float left, float right) {
  const float frame_peak = std::max(std::abs(left), std::abs(right));
  const double l = left;
  const double r = right;
  const double frame_square = (l * l + r * r) * 0.5;

  block_peak_ = std::max(block_peak_, frame_peak);
  if (++block_frames_ == block_size_) close_block();

  const double mono = (l + r) * 0.5;
  envelope_sum_ += mono * mono;
  if (++envelope_frames_ == frames_per_envelope_) close_envelope();

  // Chroma windows do not overlap, and a final partial window is never transformed.
  chroma_in_[chroma_fill_] = mono * window_[chroma_fill_];
  if (++chroma_fill_ == window_length_) close_chroma_window();

  peak_ = std::max(peak_, frame_peak);
  sum_of_squares_ += frame_square;
}

void SignalMeasurements::close_block() {
  waveform_.push_back(block_peak_);
  block_peak_ = 0;
  block_frames_ = 0;
  // At 1,024 values, adjacent pairs merge by max and the block size doubles. Every value then
  // covers block_size_ frames and the count stays bounded. After 262,144 frames at the starting
  // size there are 512 values of 512 frames each.
  if (waveform_.size() == kWaveformLimit) {
    for (std::size_t i = 0; i < kWaveformLimit / 2; ++i) {
      waveform_[i] = std::max(waveform_[2 * i], waveform_[2 * i + 1]);
    }
    waveform_.resize(kWaveformLimit / 2);
    block_size_ *= 2;
  }
}

void SignalMeasurements::close_envelope() {
  envelope_.push_back(std::sqrt(envelope_sum_ / static_cast<double>(envelope_frames_)));
  envelope_sum_ = 0;
  envelope_frames_ = 0;
}

void SignalMeasurements::close_chroma_window() {
  auto* out = static_cast<fftw_complex*>(chroma_out_);
  fftw_execute_dft_r2c(static_cast<fftw_plan>(plan_), chroma_in_, out);
  const std::size_t half = window_length_ / 2;
  for (std::size_t bin = 1; bin < half; ++bin) {
    const int pitch_class = bin_classes_[bin];
    if (pitch_class < 0) continue;
    const double re = out[bin][0];
    const double im = out[bin][1];
    // Magnitudes, not powers, are summed, and they accumulate across every window of the track.
    chroma_[pitch_class] += std::sqrt(re * re + im * im);
  }
  chroma_fill_ = 0;
}

MeasurementResult SignalMeasurements::finish(std::uint64_t accepted_frames) {
  if (block_frames_ > 0) {
    waveform_.push_back(block_peak_);
    block_peak_ = 0;
    block_frames_ = 0;
  }
  MeasurementResult result;
  result.peak = peak_;
  // Divides by the caller's count, not by frames counted here; a partial envelope step is dropped.
  result.rms = std::sqrt(sum_of_squares_ / static_cast<double>(accepted_frames));
  result.waveform = std::move(waveform_);
  result.envelope = std::move(envelope_);
  result.chroma = chroma_;
  return result;
}

}  // namespace halvane_lib::media
