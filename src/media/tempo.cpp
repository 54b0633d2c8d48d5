/*
 * Estimates tempo from a 200-per-second level envelope. Rises between steps form an onset signal.
 * Its autocorrelation over lags 67..200, divided by its zero-lag energy, picks the beat period.
 * The phase with the most onset weight along that period gives the beat offset.
 */
#include "media/tempo.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace halvane_lib::media {

namespace {
constexpr std::size_t kMinEnvelope = 800;  // four seconds
constexpr std::size_t kShortestLag = 67;
constexpr std::size_t kLongestLag = 200;
constexpr double kSilentEnergy = 1e-9;
constexpr double kLeastCorrelation = 0.12;
constexpr double kEnvelopeRate = 200.0;
}  // namespace

TempoEstimate estimate_tempo(std::span<const double> e) {
  const std::size_t n = e.size();
  if (n < kMinEnvelope) return {};

  // Only rises of the level mark onsets.
  const std::size_t m = n - 1;
  std::vector<double> onset(m);
  for (std::size_t i = 0; i < m; ++i) onset[i] = std::max(e[i + 1] - e[i], 0.0);

  double energy = 0;
  for (std::size_t i = 0; i < m; ++i) energy += onset[i] * onset[i];
  if (energy < kSilentEnergy) return {};

  // With at least 800 values, m/2 is at least 399, so this is always 200.
  const std::size_t last_lag = std::min(m / 2, kLongestLag);
  double best = 0;
  std::size_t best_lag = 0;
  for (std::size_t lag = kShortestLag; lag <= last_lag; ++lag) {
    double sum = 0;
    for (std::size_t i = 0; i + lag < m; ++i) sum += onset[i + lag] * onset[i];
    const double r = sum / energy;
    // The strict comparison keeps the shortest lag, and so the fastest tempo, among ties.
    if (r > best) {
      best = r;
      best_lag = lag;
    }
  }
  if (best < kLeastCorrelation || best_lag == 0) return TempoEstimate{std::nullopt, best, 0};

  TempoEstimate result;
  // Lag 67 gives about 179.1 BPM; lag 200 gives 60.
  result.bpm = 60.0 * kEnvelopeRate / static_cast<double>(best_lag);
  result.confidence = std::min(best, 1.0);

  std::size_t chosen_phase = 0;
  double chosen_sum = 0;
  for (std::size_t phase = 0; phase < best_lag; ++phase) {
    double sum = 0;
    for (std::size_t i = phase; i < m; i += best_lag) sum += onset[i];
    // Among equal sums the later phase wins.
    if (phase == 0 || sum >= chosen_sum) {
      chosen_sum = sum;
      chosen_phase = phase;
    }
  }
  // For example, phase 37 gives 0.185 seconds.
  result.beat_offset_sec = static_cast<double>(chosen_phase) / kEnvelopeRate;
  return result;
}

}  // namespace halvane_lib::media
