/*
 * Tests detect_key and valid_key. detect_key takes 12 chroma values indexed by pitch class from C
 * and returns an optional key name with a confidence. It is fed rotated major and minor profiles,
 * flat input, ambiguous patterns, and chroma that SignalMeasurements measures from synthesised
 * cadences in all 24 keys at four rates. valid_key must accept exactly the 24 names built from
 * kPitch with " major" or " minor".
 */
#include "media/key.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "media/signal_measurements.hpp"

using namespace halvane_lib::media;

namespace {

// Weight tables with the tonic at index 0, moved to other tonics by rotated.
constexpr std::array<double, 12> kMajor{6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr std::array<double, 12> kMinor{6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};
const char* const kPitch[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// Moves scale degree i to pitch class (i + tonic) mod 12; for example, tonic 7 puts profile[0] at
// index 7 (G) and profile[5] at index 0.
std::array<double, 12> rotated(const std::array<double, 12>& profile, int tonic) {
  std::array<double, 12> out{};
  for (int i = 0; i < 12; ++i) out[(i + tonic) % 12] = profile[i];
  return out;
}

// I-IV-V-I (or i-iv-V-i) as sine triads with the tonic voiced from C5, half a second per chord.
std::array<double, 12> cadence_chroma(std::uint32_t rate, int tonic, bool minor) {
  const int third = minor ? 3 : 4;
  // Semitones above the tonic for the tonic, subdominant and dominant triads; the dominant always
  // has a major third (7, 11, 14), so a minor cadence uses a raised leading note.
  const int chords[4][3] = {{0, third, 7}, {5, 5 + third, 12}, {7, 11, 14}, {0, third, 7}};
  SignalMeasurements m(rate);
  std::uint64_t frames = 0;
  for (const auto& chord : chords) {
    for (std::uint32_t i = 0; i < rate / 2; ++i, ++frames) {
      double v = 0;
      for (int note : chord) {
        // Tonic 9 with note 0 gives 523.25 * 2^(9/12) = 880 Hz.
        const double f = 523.2511306011972 * std::pow(2.0, (tonic + note) / 12.0);
        // frames keeps counting across chords, so each chord starts at the running time rather
        // than at zero; three voices at 0.2 keep the sum within 0.6.
        v += 0.2 * std::sin(2 * std::numbers::pi * f * static_cast<double>(frames) / rate);
      }
      m.feed(static_cast<float>(v), static_cast<float>(v));
    }
  }
  // finish receives the total of 4 * rate / 2 frames that were fed.
  return m.finish(frames).chroma;
}

}  // namespace

TEST(DetectKey, ProfileRotations) {
  auto c = detect_key(kMajor);
  EXPECT_EQ(c.key, "C major");
  auto g = detect_key(rotated(kMajor, 7));
  EXPECT_EQ(g.key, "G major");
  auto a = detect_key(rotated(kMinor, 9));
  EXPECT_EQ(a.key, "A minor");
  for (int t = 0; t < 12; ++t) {
    EXPECT_EQ(detect_key(rotated(kMajor, t)).key, std::string(kPitch[t]) + " major");
    EXPECT_EQ(detect_key(rotated(kMinor, t)).key, std::string(kPitch[t]) + " minor");
  }
  // A clear profile must also come with a positive confidence.
  EXPECT_GT(c.confidence, 0.0);
}

TEST(DetectKey, FlatChromaGivesNoKey) {
  // Neither all zeros nor all equal values favour any pitch class, so no key is given and the
  // confidence is exactly 0.
  for (const auto& chroma : {std::array<double, 12>{}, std::array<double, 12>{3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}}) {
    auto k = detect_key(chroma);
    EXPECT_FALSE(k.key);
    EXPECT_EQ(k.confidence, 0.0);
  }
}

TEST(DetectKey, WeakBestScoreGivesNoKeyButItsMargin) {
  // Three neighbouring pitch classes: best 0.28535, second 0.24568.
  auto cluster = detect_key({1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // The best score is reported as too weak for a key, but the margin is still returned as the
  // confidence.
  EXPECT_FALSE(cluster.key);
  EXPECT_NEAR(cluster.confidence, 0.2853534351897568 - 0.24567834910981523, 1e-12);
  // A tritone correlates equally with two keys: the margin is 0.
  auto tritone = detect_key({1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0});
  EXPECT_FALSE(tritone.key);
  EXPECT_EQ(tritone.confidence, 0.0);
}

TEST(DetectKey, AllTwentyFourKeysFromCadences) {
  for (std::uint32_t rate : {44100u, 48000u, 96000u, 192000u}) {
    for (int tonic = 0; tonic < 12; ++tonic) {
      for (bool minor : {false, true}) {
        auto k = detect_key(cadence_chroma(rate, tonic, minor));
        EXPECT_EQ(k.key, std::string(kPitch[tonic]) + (minor ? " minor" : " major")) << rate;
      }
    }
  }
}

TEST(ValidKey, TheTwentyFourNamesAndNothingElse) {
  int accepted = 0;
  for (const char* pitch : kPitch) {
    for (const char* mode : {" major", " minor"}) {
      EXPECT_TRUE(valid_key(std::string(pitch) + mode));
      ++accepted;
    }
  }
  EXPECT_EQ(accepted, 24);
  // Refused: wrong case, flat spellings, missing or doubled spaces, leading or trailing
  // characters, an unknown letter and a truncated mode.
  for (const char* refused : {"c major", "Db major", "C#minor", "C# Minor", "C  major", "C major ", "", "H major",
                              " C major", "C major\n", "C# majo"}) {
    EXPECT_FALSE(valid_key(refused)) << '"' << refused << '"';
  }
}
