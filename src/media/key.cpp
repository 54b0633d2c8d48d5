/*
 * Scores a chroma vector against the two fixed profiles rotated to all twelve tonics, then ranks
 * the 24 scores. Both vectors are mean-centred first, so each score is a cosine between centred
 * vectors and lies in -1..1. `valid_key` accepts exactly the names detection builds from the same
 * pitch table.
 */
#include "media/key.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace halvane_lib::media {

namespace {

constexpr std::array<const char*, 12> kPitchNames{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
constexpr std::array<double, 12> kMajorProfile{6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr std::array<double, 12> kMinorProfile{6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};
constexpr double kFlatChroma = 1e-6;
constexpr double kLeastScore = 0.4;

struct Centred {
  std::array<double, 12> values;
  double norm;
};

Centred centre(const std::array<double, 12>& in) {
  double sum = 0;
  for (double v : in) sum += v;
  const double mean = sum / 12.0;
  Centred out{};
  double squares = 0;
  for (std::size_t i = 0; i < 12; ++i) {
    out.values[i] = in[i] - mean;
    squares += out.values[i] * out.values[i];
  }
  out.norm = std::sqrt(squares);
  return out;
}

// IEEE 754 totalOrder as an integer key, so the sort is defined for every value.
std::int64_t total_order_key(double value) {
  const auto bits = std::bit_cast<std::int64_t>(value);
  // Negative values have their low 63 bits flipped, so -1.0 ranks below -0.0, which ranks below
  // +0.0.
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

struct Candidate {
  bool minor;
  int tonic;
  double score;
};

}  // namespace

KeyEstimate detect_key(const std::array<double, 12>& chroma) {
  const Centred c = centre(chroma);
  // The test is negated so that a NaN norm is rejected too; flat or empty chroma yields no key and
  // zero confidence.
  if (!(c.norm >= kFlatChroma)) return {};

  std::array<Candidate, 24> candidates{};
  std::size_t index = 0;
  for (bool minor : {false, true}) {
    const Centred p = centre(minor ? kMinorProfile : kMajorProfile);
    for (int tonic = 0; tonic < 12; ++tonic) {
      double sum = 0;
      // Profile step i is compared with pitch class i + tonic, so for tonic 7 (G) the profile's
      // first weight meets chroma[7].
      for (int i = 0; i < 12; ++i) sum += p.values[i] * c.values[(i + tonic) % 12];
      candidates[index++] = Candidate{minor, tonic, sum / (p.norm * c.norm)};
    }
  }
  // The sort is stable, so equal scores keep insertion order: major before minor, and the lower
  // tonic first.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return total_order_key(a.score) > total_order_key(b.score);
  });

  KeyEstimate result;
  const double margin = candidates[0].score - candidates[1].score;
  result.confidence = margin > 0 ? margin : 0;
  // A weak best match leaves the key empty but still reports the margin.
  if (candidates[0].score < kLeastScore) return result;
  result.key = std::string(kPitchNames[candidates[0].tonic]) + (candidates[0].minor ? " minor" : " major");
  return result;
}

bool valid_key(std::string_view text) {
  for (const char* pitch : kPitchNames) {
    for (const char* mode : {" major", " minor"}) {
      if (text == std::string(pitch) + mode) return true;
    }
  }
  return false;
}

}  // namespace halvane_lib::media
