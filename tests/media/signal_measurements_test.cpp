/*
 * Tests SignalMeasurements, which takes a sample rate, receives one left and right pair per feed
 * call, and returns a MeasurementResult from finish given the frame count. The tests check lengths
 * at boundary frame counts for the waveform of block peaks and for the envelope, and check peak,
 * RMS, envelope and chroma values on constants, sines, a square wave and silence.
 * chroma_window_length and chroma_bin_class are tested directly for window size per rate and for
 * which FFT bins between 50 Hz and 5 kHz map to a pitch class.
 */
#include "media/signal_measurements.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace halvane_lib::media;

namespace {

// Feeds the same value to both channels, frames times.
MeasurementResult measure_constant(std::uint32_t rate, std::uint64_t frames, float value) {
  SignalMeasurements m(rate);
  for (std::uint64_t i = 0; i < frames; ++i) m.feed(value, value);
  return m.finish(frames);
}

}  // namespace

TEST(SignalMeasurements, WaveformLengths) {
  struct Case {
    std::uint64_t frames;
    std::size_t length;
  };
  // The expected lengths fit blocks of 256 frames that double whenever the frames reach 1024
  // blocks: 262143 frames give 1024 blocks of 256, while 262144 give 512 blocks of 512, and 262145
  // give 513.
  const Case cases[] = {{1, 1}, {255, 1}, {256, 1}, {257, 2}, {512, 2}, {262143, 1024}, {262144, 512},
                        {262145, 513}, {524288, 512}, {524289, 513}};
  for (const auto& c : cases) {
    EXPECT_EQ(measure_constant(44100, c.frames, 0.25f).waveform.size(), c.length) << c.frames;
  }
}

TEST(SignalMeasurements, WaveformHoldsBlockPeaks) {
  SignalMeasurements m(8000);
  // 600 frames make blocks 0-255, 256-511 and 512-599: the -0.75 at frame 10 and the 0.5 at frame
  // 300 land in the first two, and each block holds the largest magnitude over both channels.
  for (int i = 0; i < 600; ++i) m.feed(i == 10 ? -0.75f : 0.1f, i == 300 ? 0.5f : 0.0f);
  auto r = m.finish(600);
  ASSERT_EQ(r.waveform.size(), 3u);
  EXPECT_EQ(r.waveform[0], 0.75f);
  EXPECT_EQ(r.waveform[1], 0.5f);
  EXPECT_EQ(r.waveform[2], 0.1f);
}

TEST(SignalMeasurements, LevelsOfSineSquareAndSilence) {
  const std::uint32_t rate = 48000;
  SignalMeasurements sine(rate);
  // At 48000 Hz a 1 kHz period is 48 samples, so one second is 1000 whole periods and RMS is 0.5 /
  // sqrt(2), about 0.35355.
  const std::uint64_t frames = rate;  // whole periods of 1 kHz
  for (std::uint64_t i = 0; i < frames; ++i) {
    const float v = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * i / rate));
    sine.feed(v, v);
  }
  auto s = sine.finish(frames);
  EXPECT_NEAR(s.peak, 0.5f, 1e-5);
  EXPECT_NEAR(s.rms, 0.35355, 1e-5);

  SignalMeasurements square(rate);
  for (std::uint64_t i = 0; i < frames; ++i) {
    // The sign flips every 24 samples, but every sample has magnitude 1.
    const float v = (i / 24) % 2 == 0 ? 1.0f : -1.0f;
    square.feed(v, v);
  }
  auto q = square.finish(frames);
  EXPECT_EQ(q.peak, 1.0f);
  // RMS is compared exactly because every squared sample is exactly 1.
  EXPECT_EQ(q.rms, 1.0);

  auto z = measure_constant(rate, 10000, 0.0f);
  EXPECT_EQ(z.peak, 0.0f);
  EXPECT_EQ(z.rms, 0.0);
  for (float w : z.waveform) EXPECT_EQ(w, 0.0f);
  for (double c : z.chroma) EXPECT_EQ(c, 0.0);
}

TEST(SignalMeasurements, MonoAndIdenticalStereoAgree) {
  // Mono decoding feeds each sample as both channels; a stereo file with equal channels is the same.
  SignalMeasurements a(44100), b(44100);
  for (int i = 0; i < 50000; ++i) {
    const float v = static_cast<float>(std::sin(i * 0.05) * 0.3 + std::sin(i * 0.0071) * 0.2);
    a.feed(v, v);
    b.feed(v, v);
  }
  auto ra = a.finish(50000), rb = b.finish(50000);
  EXPECT_EQ(ra.peak, rb.peak);
  EXPECT_EQ(ra.rms, rb.rms);
  EXPECT_EQ(ra.waveform, rb.waveform);
  EXPECT_EQ(ra.envelope, rb.envelope);
  EXPECT_EQ(ra.chroma, rb.chroma);
  // The envelope value of a constant mono signal is the signal itself.
  auto c = measure_constant(44100, 441, 0.5f);
  // 44100 / 200 rounded down is 220 frames per envelope value.
  ASSERT_EQ(c.envelope.size(), 2u);  // 220 frames per value; the last frame is dropped
  EXPECT_EQ(c.envelope[0], 0.5);
}

TEST(SignalMeasurements, EnvelopeFramesPerValue) {
  struct Case {
    std::uint32_t rate;
    std::uint64_t frames;
    std::size_t values;
  };
  // Expected counts are the frames divided by rate / 200 rounded down, dropping any remainder:
  // 44100 gives 220 frames per value, so 659 frames make 2 values.
  const Case cases[] = {{44100, 219, 0}, {44100, 220, 1}, {44100, 659, 2}, {48000, 240 * 7, 7}, {8000, 40 * 5 + 39, 5},
                        {192000, 960 * 3, 3}};
  for (const auto& c : cases) {
    EXPECT_EQ(measure_constant(c.rate, c.frames, 0.1f).envelope.size(), c.values) << c.rate << " " << c.frames;
  }
}

TEST(SignalMeasurements, ChromaNeedsOneWholeWindow) {
  // Only the left channel carries the sine, which is enough to give some chroma.
  auto short_track = [](std::uint32_t rate, std::uint64_t frames) {
    SignalMeasurements m(rate);
    for (std::uint64_t i = 0; i < frames; ++i) m.feed(static_cast<float>(std::sin(i * 0.1)), 0.0f);
    return m.finish(frames).chroma;
  };
  // The window at 44100 Hz is 4096 frames, so 4095 frames never fill one and every bin stays 0.
  for (double c : short_track(44100, 4095)) EXPECT_EQ(c, 0.0);
  double total = 0;
  for (double c : short_track(44100, 4096)) total += c;
  EXPECT_GT(total, 0.0);
  // At 96000 Hz the window is 8192, so 8191 frames are one short.
  for (double c : short_track(96000, 8191)) EXPECT_EQ(c, 0.0);
}

TEST(SignalMeasurements, ChromaWindowLengthPerRate) {
  struct Case {
    std::uint32_t rate;
    std::size_t length;
  };
  // The window is 4096 up to 48000 Hz, 8192 up to 96000 Hz and 16384 up to 192000 Hz; 48001 and
  // 96001 show the step just above each bound.
  const Case cases[] = {{8000, 4096},   {44100, 4096},   {48000, 4096},   {48001, 8192},
                        {88200, 8192},  {96000, 8192},   {96001, 16384},  {176400, 16384}, {192000, 16384}};
  for (const auto& c : cases) EXPECT_EQ(chroma_window_length(c.rate), c.length) << c.rate;
}

TEST(SignalMeasurements, ChromaBinsFromFiftyToFiveThousandHertz) {
  // At 40,960 Hz bin k lies at exactly 10 k Hz: bins 5 and 500 are the edges.
  struct Case {
    std::size_t bin;
    int pitch_class;
  };
  // Bin 2048 is the Nyquist bin of a 4096-point window.
  const Case cases[] = {{0, -1}, {4, -1}, {5, 7} /* 50 Hz ~ G1 */, {44, 9} /* 440 Hz */, {500, 3} /* 5 kHz ~ D#8 */,
                        {501, -1}, {2047, -1}, {2048, -1}};
  for (const auto& c : cases) EXPECT_EQ(chroma_bin_class(c.bin, 40960, 4096), c.pitch_class) << c.bin;
  // 44,100 Hz: bin 5 is 53.8 Hz, bin 4 is 43.1 Hz; bin 464 is 4,996 Hz, bin 465 is 5,006 Hz.
  EXPECT_EQ(chroma_bin_class(4, 44100, 4096), -1);
  EXPECT_NE(chroma_bin_class(5, 44100, 4096), -1);
  EXPECT_NE(chroma_bin_class(464, 44100, 4096), -1);
  EXPECT_EQ(chroma_bin_class(465, 44100, 4096), -1);
  // 49.99 and 5,000.01 Hz: rates that put bin 1 just outside the range.
  EXPECT_EQ(chroma_bin_class(1, 204759, 4096), -1);  // 49.99 Hz
  EXPECT_EQ(chroma_bin_class(1, 204800, 4096), 7);   // 50 Hz
  EXPECT_EQ(chroma_bin_class(100, 204800, 4096), 3); // 5,000 Hz
  // 2 * 10240005 / 4096 is just above 5000 Hz, so this bin falls outside.
  EXPECT_EQ(chroma_bin_class(2, 10240005, 4096), -1); // 5,000.002 Hz
}

TEST(SignalMeasurements, ChromaOfAPureToneLandsOnItsPitchClass) {
  for (std::uint32_t rate : {44100u, 48000u, 96000u, 192000u}) {
    SignalMeasurements m(rate);
    const std::uint64_t frames = rate;  // one second
    for (std::uint64_t i = 0; i < frames; ++i) {
      m.feed(static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440.0 * i / rate)), 0.0f);
    }
    auto r = m.finish(frames);
    std::size_t best = 0;
    // Strict comparison keeps the lower index on ties; index 9 is A, the pitch class of 440 Hz.
    for (std::size_t k = 0; k < 12; ++k) if (r.chroma[k] > r.chroma[best]) best = k;
    EXPECT_EQ(best, 9u) << rate;
  }
}
