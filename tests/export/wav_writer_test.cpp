/*
 * Checks the WAV writer and its helpers: the fixed 68-byte header that wav_header builds, the
 * float to 24-bit sample conversion, and a WavWriter that start_in opens on a Destination's
 * temporary file. Each writer test writes samples, reads the temporary file back and compares the
 * header's size fields with the data bytes that actually reached it. It covers a partial frame, a
 * failing write and a writer dropped without finalize. Samples become bytes at three per sample
 * and six per frame, as the expected sizes show.
 */
#include "export/wav_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "export/destination.hpp"
#include "export_fixture.hpp"

using namespace halvane_lib;
using namespace halvane_lib::export_;
using namespace export_test;

namespace {

// Each value is truncated to one char, so printable letters and values such as 0xAC can share one
// list.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// The header of 1,000 frames at 48 kHz, byte by byte.
const std::string kHeader1000At48k =
    bytes({'R', 'I', 'F', 'F', 0xAC, 0x17, 0x00, 0x00, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
           0x28, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0x02, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x00, 0x65, 0x04, 0x00,
           0x06, 0x00, 0x18, 0x00, 0x16, 0x00, 0x18, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
           0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71, 'd', 'a', 't', 'a',
           0x70, 0x17, 0x00, 0x00});

// The temporary path goes out through the pointer so the test can read the file while the writer
// still holds it. A failed create is passed on as the error before any writer exists.
Result<WavWriter> start_in(const TempDir& dir, std::uint32_t rate, FileOps& ops, fs::path* temporary) {
  auto destination = Destination::create(dir / "out.wav", 0, ops);
  if (!destination) return fail(destination.error());
  *temporary = destination->temporary();
  return WavWriter::start(std::move(*destination->take_file()), rate, ops);
}

TEST(WavLayout, HeaderIsTheExtensibleLayout) {
  // 6,000 data bytes are 1,000 frames of six bytes each, the case the constant describes.
  auto header = wav_header(48'000, 6'000);
  EXPECT_EQ(std::string(header.begin(), header.end()), kHeader1000At48k);

  // Without a data size both size fields are zero, but the byte rate is already set: 44,100 × 6 =
  // 264,600.
  auto fresh = wav_header(44'100);
  std::string first(fresh.begin(), fresh.end());
  EXPECT_EQ(u32_at(first, 4), 0u);
  EXPECT_EQ(u32_at(first, 64), 0u);
  EXPECT_EQ(u32_at(first, 24), 44'100u);
  EXPECT_EQ(u32_at(first, 28), 264'600u);
}

TEST(WavLayout, SampleConversion) {
  // The cases pin the rules: clamp to ±8,388,607 (so -1.0 never reaches -8,388,608), NaN becomes
  // 0, infinities clamp, values below half a step give 0, and halves round away from zero.
  const float smallest = std::numeric_limits<float>::denorm_min();
  struct Case {
    float in;
    std::int32_t out;
  };
  const Case cases[] = {
      {1.5f, 8'388'607},
      {1.0f, 8'388'607},
      {-1.0f, -8'388'607},
      {-7.0f, -8'388'607},
      {0.5f, 4'194'304},  // 4,194,303.5 away from zero
      {-0.5f, -4'194'304},
      {0.0f, 0},
      {-0.0f, 0},
      {std::nanf(""), 0},
      {std::numeric_limits<float>::infinity(), 8'388'607},
      {-std::numeric_limits<float>::infinity(), -8'388'607},
      {smallest, 0},
      {-smallest, 0},
      {std::numeric_limits<float>::min(), 0},
      {1.0f / 8'388'607.0f, 1},
      {0.5f / 8'388'607.0f, 1},  // exactly half a step rounds away from zero
      {-0.5f / 8'388'607.0f, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(float_to_24bit(c.in), c.out) << c.in;
  }
}

TEST(WavWriter, FramesThenFinalizeGiveExactFile) {
  TempDir dir;
  fs::path temporary;
  FileOps& ops = system_file_ops();
  auto writer = start_in(dir, 48'000, ops, &temporary);
  ASSERT_TRUE(writer) << writer.error();
  EXPECT_EQ(read_file(temporary).size(), 68u);

  std::vector<std::int32_t> written;
  for (int i = 0; i < 1'000; ++i) {
    // Each frame is a rising ramp sample and a falling one, kept in order to compare with what
    // samples_of reads back.
    for (std::int32_t s : {i * 8'000 - 4'000'000, -i}) {
      ASSERT_TRUE(writer->write_sample(s));
      written.push_back(s);
    }
  }
  // update_header patches the sizes mid-stream, so the header already matches 6,000 bytes before
  // finalize.
  ASSERT_TRUE(writer->update_header());
  std::string mid = read_file(temporary);
  EXPECT_EQ(mid.substr(0, 68), kHeader1000At48k);
  ASSERT_TRUE(writer->finalize());
  std::string file = read_file(temporary);
  ASSERT_EQ(file.size(), 68u + 6'000u);
  EXPECT_EQ(file.substr(0, 68), kHeader1000At48k);
  EXPECT_EQ(samples_of(file, 6'000), written);
}

TEST(WavWriter, RefusesSamplesOutsideTwentyFourBits) {
  TempDir dir;
  fs::path temporary;
  auto writer = start_in(dir, 48'000, system_file_ops(), &temporary);
  ASSERT_TRUE(writer);
  // write_sample accepts the full signed 24-bit range, one step wider on the negative side than
  // float_to_24bit produces. Refused samples add nothing, so data_bytes stays at 2 × 3 = 6.
  EXPECT_TRUE(writer->write_sample(-8'388'608));
  EXPECT_TRUE(writer->write_sample(8'388'607));
  EXPECT_FALSE(writer->write_sample(8'388'608));
  EXPECT_FALSE(writer->write_sample(-8'388'609));
  EXPECT_EQ(writer->data_bytes(), 6u);
}

TEST(WavWriter, HalfAFrameFailsTheHeaderUpdateButStillWritesIt) {
  TempDir dir;
  fs::path temporary;
  auto writer = start_in(dir, 48'000, system_file_ops(), &temporary);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->write_sample(1));
  // One 3-byte sample is half a frame: finalize reports failure, yet the header records 3 data
  // bytes and a RIFF size of 3 + 60 = 63.
  EXPECT_FALSE(writer->finalize());
  std::string file = read_file(temporary);
  EXPECT_EQ(u32_at(file, 4), 63u);
  EXPECT_EQ(u32_at(file, 64), 3u);
}

TEST(WavWriter, AfterAFailedWriteTheHeaderCountsOnlyWhatReachedTheFile) {
  TempDir dir;
  fs::path temporary;
  FailingOps ops;
  auto writer = start_in(dir, 48'000, ops, &temporary);
  ASSERT_TRUE(writer);
  // Two full buffers reach the file, the third write fails.
  ops.failing = "write";
  ops.after = 2;
  Status last;
  int samples = 0;
  while ((last = writer->write_sample(samples % 100))) ++samples;
  EXPECT_GT(samples, 2 * 8'192 / 3);
  EXPECT_TRUE(writer->finalize());  // the buffer that failed is not written again
  std::string file = read_file(temporary);
  std::uint32_t data = u32_at(file, 64);
  EXPECT_EQ(data % 6, 0u);
  EXPECT_EQ(file.size(), 68u + data);
  EXPECT_EQ(u32_at(file, 4), data + 60);
  EXPECT_EQ(data, 2 * 8'190u);  // 8,192 buffered bytes hold 2,730 whole samples: 8,190 bytes per write
}

TEST(WavWriter, DroppedWriterStillUpdatesItsHeader) {
  TempDir dir;
  fs::path temporary;
  {
    auto writer = start_in(dir, 44'100, system_file_ops(), &temporary);
    ASSERT_TRUE(writer);
    // Twenty samples are 60 bytes, ten frames, and the writer leaves scope without finalize.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(writer->write_sample(i));
  }
  std::string file = read_file(temporary);
  ASSERT_EQ(file.size(), 68u + 60u);
  EXPECT_EQ(u32_at(file, 64), 60u);
  // Destruction alone wrote the sizes: 60 data bytes and a RIFF size of 60 + 60.
  EXPECT_EQ(u32_at(file, 4), 120u);
}

}  // namespace
