/*
 * Checks that decode reads audio made by the ffmpeg command line in many containers and codecs.
 * For each file it compares frame count, channel count and duration with ffmpegs own decoding
 * through ffmpeg_reference, and for lossless codecs it compares every sample. The Containers
 * fixture creates one TempDir for the whole suite in SetUpTestSuite and deletes it in
 * TearDownTestSuite, so make and sine only work between those two calls. Further tests check that
 * tracks other than the chosen audio track are skipped, that a rate change inside one stream is
 * refused, and that damaged compressed data gives one of two messages without writing to standard
 * error.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <atomic>

#include "media/audio_fixtures.hpp"
#include "media/decode.hpp"

using namespace halvane_lib;
using namespace halvane_lib::media;
using namespace media_fixtures;

namespace {

// Collapses a result into one comparable string; a success becomes the marker "(decoded)", so a
// test that expects an error message fails visibly when decoding succeeds instead.
std::string message_of(const Result<DecodedTrack>& result) { return result ? std::string("(decoded)") : result.error(); }

// The cancel flag is never set, so only the path and want_frames shape the outcome; frames are
// kept by default because most tests here compare samples.
Result<DecodedTrack> decode_file(const std::string& path, bool want_frames = true) {
  std::atomic<bool> cancel{false};
  return decode(path, cancel, want_frames);
}

// Compressed files are made once per run by the ffmpeg command line.
class Containers : public ::testing::Test {
 protected:
  // Shared by every test in the suite and null outside the suite hooks, so make called before
  // SetUpTestSuite would dereference null.
  static inline TempDir* dir = nullptr;
  static void SetUpTestSuite() { dir = new TempDir(); }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  // The output path goes last, in single quotes, after the input and encoding arguments; -y lets a
  // later case reuse a name and -nostdin stops ffmpeg from reading the terminal. A non-zero exit
  // is only a non-fatal expectation, so the path is still returned and the following decode
  // reports what went wrong.
  static std::string make(const std::string& name, const std::string& arguments) {
    const std::string path = dir->file(name);
    const int status = run("ffmpeg -nostdin -v error -y " + arguments + " '" + path + "'");
    EXPECT_EQ(status, 0) << name;
    return path;
  }
  // Produces lavfi input arguments; for example sine(1.5, 96000) asks for a 440 Hz tone sampled at
  // 96000 Hz lasting 1.5 seconds, mono unless the caller adds -ac.
  static std::string sine(double seconds, int rate = 44100, int frequency = 440) {
    return "-f lavfi -i sine=frequency=" + std::to_string(frequency) + ":sample_rate=" + std::to_string(rate) +
           ":duration=" + std::to_string(seconds);
  }
};

}  // namespace

TEST_F(Containers, EveryListedContainerDecodesToTheCommandLinesFrameCount) {
  struct Case {
    const char* name;
    std::string arguments;
    int channels;
    // True only for lossless codecs and PCM, whose samples must equal ffmpegs decoding exactly;
    // lossy cases are checked on counts and duration alone.
    bool bit_exact;
  };
  // The "noext" case names its format only through -f flac, so the decoder cannot rely on the file
  // name to recognise it.
  const Case cases[] = {
      {"a.flac", sine(1.5) + " -ac 2", 2, true},
      {"a24.flac", sine(1.5, 96000) + " -ac 1 -sample_fmt s32 -c:a flac", 1, true},
      {"a.mp3", sine(1.5) + " -ac 2 -c:a libmp3lame", 2, false},
      {"aac.m4a", sine(1.5) + " -ac 2 -c:a aac", 2, false},
      {"alac.m4a", sine(1.5) + " -ac 2 -c:a alac", 2, true},
      {"a.ogg", sine(1.5) + " -ac 2 -c:a libvorbis", 2, false},
      {"a.mkv", sine(1.5, 48000) + " -ac 2 -c:a flac", 2, true},
      {"a.caf", sine(1.5) + " -ac 2 -c:a alac", 2, true},
      {"pcm.caf", sine(1.5) + " -ac 1 -c:a pcm_s16be", 1, true},
      {"a.aiff", sine(1.5, 48000) + " -ac 2 -c:a pcm_s24be", 2, true},
      {"noext", sine(1.5) + " -ac 2 -f flac", 2, true},
  };
  for (const auto& c : cases) {
    const std::string path = make(c.name, c.arguments);
    auto track = decode_file(path);
    ASSERT_TRUE(track) << c.name << ": " << track.error();
    // Every case writes its reference into the same ref.raw, which is overwritten each time.
    const Reference ref = ffmpeg_reference(path, c.channels, dir->file("ref.raw"));
    ASSERT_GT(ref.frames(), 0u) << c.name;
    EXPECT_EQ(track->frame_count(), ref.frames()) << c.name;
    EXPECT_EQ(track->analysis.channels, static_cast<std::uint64_t>(c.channels)) << c.name;
    // Duration must be exactly frames divided by the decoded rate, so plain floating equality is
    // used rather than a tolerance.
    EXPECT_EQ(track->analysis.duration_sec, static_cast<double>(ref.frames()) / track->analysis.sample_rate);
    // Samples are compared only when the counts agree, because a mismatch is already reported
    // above and the loop would otherwise index past the shorter buffer.
    if (c.bit_exact && track->frame_count() == ref.frames()) {
      for (std::size_t f = 0; f < ref.frames(); ++f) {
        const float left = ref.samples[f * c.channels];
        // Decoded frames are interleaved stereo with two floats per frame, so a mono source is
        // expected to appear in both slots.
        const float right = c.channels == 2 ? ref.samples[f * 2 + 1] : left;
        ASSERT_EQ(track->frames[2 * f], left) << c.name << " frame " << f;
        ASSERT_EQ(track->frames[2 * f + 1], right) << c.name << " frame " << f;
      }
    }
  }
}

TEST_F(Containers, OtherTracksAreSkipped) {
  // Cover art travels as a video track beside the audio.
  const std::string cover = make("cover.png", "-f lavfi -i color=c=red:s=64x64 -frames:v 1");
  // Audio comes from input 0 and the PNG from input 1, which is marked as an attached picture so
  // it sits beside the audio as a video stream.
  const std::string with_art =
      make("art.mp3", sine(1.0) + " -i '" + cover + "' -map 0:a -map 1:v -c:a libmp3lame -c:v png -disposition:v attached_pic");
  auto art = decode_file(with_art);
  ASSERT_TRUE(art) << art.error();
  // No -ac is given to the sine source, so the reference is read as one channel.
  EXPECT_EQ(art->frame_count(), ffmpeg_reference(with_art, 1, dir->file("ref.raw")).frames());

  // Two audio tracks: the default (first) one is decoded, the other skipped without decoding.
  const std::string two = make("two.mkv", sine(1.0, 48000) + " " + sine(2.0, 44100, 880) +
                                              " -map 0:a -map 1:a -c:a flac -ac:0 2 -ac:1 1");
  // Track one is 1 second at 48000 Hz stereo and track two is 2 seconds at 44100 Hz mono, so rate,
  // length and channels each show which track was decoded.
  auto first = decode_file(two);
  ASSERT_TRUE(first) << first.error();
  // 48000 frames is 1 second at 48000 Hz.
  EXPECT_EQ(first->analysis.sample_rate, 48000u);
  EXPECT_EQ(first->frame_count(), 48000u);
  EXPECT_EQ(first->analysis.channels, 2u);

  // This file has a video stream and no audio stream at all.
  const std::string video = make("video.mkv", "-f lavfi -i color=c=blue:s=32x32:d=0.2 -c:v ffv1");
  EXPECT_EQ(message_of(decode_file(video)), "No audio track found.");
}

// Two complete files at 44100 Hz and 48000 Hz are joined byte for byte, producing one stream whose
// rate changes midway.
TEST_F(Containers, ARateChangeInsideOneStreamIsRefused) {
  const std::string first = make("r1.mp3", sine(1.0, 44100) + " -ac 2 -c:a libmp3lame");
  const std::string second = make("r2.mp3", sine(1.0, 48000) + " -ac 2 -c:a libmp3lame");
  const std::string joined = dir->file("joined.mp3");
  write_bytes(joined, read_bytes(first) + read_bytes(second));
  EXPECT_EQ(message_of(decode_file(joined)), "Changing audio formats within a track are unsupported.");
  // A chained Ogg stream whose second link has another rate.
  const std::string link1 = make("o1.ogg", sine(1.0, 44100) + " -ac 2 -c:a libvorbis");
  const std::string link2 = make("o2.ogg", sine(1.0, 48000) + " -ac 2 -c:a libvorbis");
  const std::string chained = dir->file("chained.ogg");
  write_bytes(chained, read_bytes(link1) + read_bytes(link2));
  EXPECT_EQ(message_of(decode_file(chained)), "Changing audio formats within a track are unsupported.");
}

// A 3-second stereo FLAC is damaged in place, so the frames after the overwritten stretch still
// follow it.
TEST_F(Containers, DamagedCompressedData) {
  const std::string flac = make("damaged.flac", sine(3.0) + " -ac 2");
  std::string bytes = read_bytes(flac);
  // Overwrite a stretch in the middle: frames there no longer decode, and more follow them.
  for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 4000; ++i) bytes[i] = static_cast<char>(0xFF);
  write_bytes(dir->file("damaged2.flac"), bytes);
  // FFmpeg would complain about the damage on standard error; the page's message is the only report.
  const std::string errors = dir->file("stderr.txt");
  // Buffered output is flushed before the redirect so it is not written into the capture file, and
  // flushed again before restoring so anything printed during decoding ends up there.
  std::fflush(stderr);
  // Descriptor 2 is saved with dup and pointed at the capture file with dup2, then restored and
  // both descriptors are closed, which confines the capture to this one decode.
  const int saved = ::dup(2);
  const int capture = ::open(errors.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  ::dup2(capture, 2);
  const std::string message = message_of(decode_file(dir->file("damaged2.flac")));
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(capture);
  // An empty capture means nothing reached standard error while decoding.
  EXPECT_EQ(read_bytes(errors), "");
  // Either message is accepted for the damaged file.
  EXPECT_TRUE(message == "Audio contains a corrupt or unsupported packet." ||
              message == "Audio container ended unexpectedly or is corrupt.")
      << message;
  EXPECT_NE(message, "(decoded)");
}
