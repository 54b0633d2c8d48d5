#include "media/tempo.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace halvane_lib::media;

namespace {

// An envelope that rises by `height` at every index i with (i - phase) % period == 0 and falls back
// at the next index, so the onsets sit exactly at those indexes.
std::vector<double> pulses(std::size_t n, std::size_t period, std::size_t phase = 0, double height = 1.0) {
  std::vector<double> e(n, 0.0);
  for (std::size_t i = phase + 1; i < n; i += period) e[i] = height;
  return e;
}

}  // namespace

TEST(EstimateTempo, TooShortFlatOrFalling) {
  auto short_one = estimate_tempo(pulses(799, 100));
  EXPECT_FALSE(short_one.bpm);
  EXPECT_EQ(short_one.confidence, 0.0);
  EXPECT_EQ(short_one.beat_offset_sec, 0.0);
  EXPECT_TRUE(estimate_tempo(pulses(800, 100)).bpm);

  std::vector<double> flat(2000, 0.7);
  std::vector<double> falling(2000);
  for (std::size_t i = 0; i < falling.size(); ++i) falling[i] = 1.0 - i * 1e-4;
  for (const auto& e : {flat, falling}) {
    auto t = estimate_tempo(e);
    EXPECT_FALSE(t.bpm);
    EXPECT_EQ(t.confidence, 0.0);
    EXPECT_EQ(t.beat_offset_sec, 0.0);
  }
}

TEST(EstimateTempo, PeriodsGiveTheirTempo) {
  struct Case {
    std::size_t period;
    double bpm;
  };
  const Case cases[] = {{100, 120.0}, {67, 12000.0 / 67}, {200, 60.0}, {50, 120.0}, {96, 125.0}};
  for (const auto& c : cases) {
    auto t = estimate_tempo(pulses(4000, c.period));
    ASSERT_TRUE(t.bpm) << c.period;
    EXPECT_EQ(*t.bpm, c.bpm) << c.period;
    EXPECT_GT(t.confidence, 0.12);
    EXPECT_LE(t.confidence, 1.0);
  }
  EXPECT_NEAR(12000.0 / 67, 179.1045, 1e-4);
}

TEST(EstimateTempo, WeakCorrelationGivesNoTempoWithItsConfidence) {
  // Ten onsets spaced 100 apart and, far away, energy that correlates with nothing in range.
  // r(100) = 9 / E with E = 10 + x^2, so x^2 = 80 gives r = 0.1.
  std::vector<double> e(3000, 0.0);
  std::vector<double> onset(e.size() - 1, 0.0);
  for (int k = 0; k < 10; ++k) onset[100 + 100 * k] = 1.0;
  onset[2500] = std::sqrt(80.0);
  for (std::size_t i = 0; i < onset.size(); ++i) e[i + 1] = e[i] + onset[i];
  auto t = estimate_tempo(e);
  EXPECT_FALSE(t.bpm);
  EXPECT_NEAR(t.confidence, 0.1, 1e-12);
  EXPECT_EQ(t.beat_offset_sec, 0.0);
}

TEST(EstimateTempo, OffsetIsThePhaseOfTheOnsets) {
  auto t = estimate_tempo(pulses(4000, 100, 30));
  ASSERT_TRUE(t.bpm);
  EXPECT_EQ(*t.bpm, 120.0);
  EXPECT_EQ(t.beat_offset_sec, 0.15);
}

TEST(EstimateTempo, EqualPhaseSumsChooseTheLaterPhase) {
  // Onsets at 10 + 100k and 60 + 100k, equal in height: lag 50 is out of range, lag 100 wins, and
  // phases 10 and 60 have equal sums.
  std::vector<double> onset(3999, 0.0);
  for (std::size_t i = 10; i < onset.size(); i += 100) onset[i] = 1.0;
  for (std::size_t i = 60; i < onset.size(); i += 100) onset[i] = 1.0;
  std::vector<double> e(4000, 0.0);
  for (std::size_t i = 0; i < onset.size(); ++i) e[i + 1] = onset[i] > 0 ? 1.0 : 0.0;
  auto t = estimate_tempo(e);
  ASSERT_TRUE(t.bpm);
  EXPECT_EQ(*t.bpm, 120.0);
  EXPECT_EQ(t.beat_offset_sec, 0.3);
}
