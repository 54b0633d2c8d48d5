/*
 * Tests decode on files built in memory by the Wav and Aiff fixtures. PCM variants are compared
 * sample by sample with ffmpeg, and a table of malformed inputs must each produce one exact
 * message. The Decode fixture gives every test its own TempDir, and write stores bytes there under
 * a chosen name, which matters because the truncation rule depends on the extension. Other tests
 * cover open and read failures, cancellation through the atomic flag and the after_packet hook in
 * DecodeOptions, files that change while being decoded, the playback frame limit, the six-hour
 * analysis limit, tempo on click tracks, and equal measurements for mono and identical stereo.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/sha256.hpp"
#include "media/audio_fixtures.hpp"
#include "media/decode.hpp"

using namespace halvane_lib;
using namespace halvane_lib::media;
using namespace media_fixtures;

namespace {

// Unlike the containers tests, frames are not kept by default, so most checks here take the
// analysis-only path; options lets a test install after_packet.
Result<DecodedTrack> decode_file(const std::string& path, bool want_frames = false, const DecodeOptions& options = {}) {
  std::atomic<bool> cancel{false};
  return decode(path, cancel, want_frames, options);
}

std::string message_of(const Result<DecodedTrack>& result) { return result ? std::string("(decoded)") : result.error(); }

class Decode : public ::testing::Test {
 protected:
  // gtest builds the fixture anew for each test, so each test gets a fresh, empty directory.
  TempDir dir;
  // Returns the full path so the name, and with it the extension, chosen by the caller reaches
  // decode.
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = dir.file(name);
    write_bytes(path, bytes);
    return path;
  }
};

}  // namespace

TEST_F(Decode, PcmWavVariantsAreBitExactAgainstFfmpeg) {
  struct Case {
    const char* name;
    Wav::Kind kind;
    int bits;
    int channels;
    std::uint32_t rate;
  };
  // The cases span 8 to 32 bits, integer and float samples, plain and extensible headers, and
  // rates from 8000 to 192000 Hz.
  const Case cases[] = {
      {"u8.wav", Wav::Kind::pcm, 8, 1, 8000},           {"s16.wav", Wav::Kind::pcm, 16, 2, 44100},
      {"s24.wav", Wav::Kind::pcm, 24, 2, 48000},        {"s32.wav", Wav::Kind::pcm, 32, 1, 96000},
      {"f32.wav", Wav::Kind::ieee_float, 32, 2, 192000}, {"ext24.wav", Wav::Kind::extensible_pcm, 24, 2, 44100},
      {"extf32.wav", Wav::Kind::extensible_float, 32, 1, 22050},
  };
  for (const auto& c : cases) {
    Wav wav;
    wav.kind = c.kind;
    wav.bits = c.bits;
    wav.channels = c.channels;
    wav.rate = c.rate;
    // Each case holds 5000 frames, a count that ffmpeg and decode must both reproduce.
    wav.samples = tone(5000, c.channels, c.rate);
    const std::string bytes = wav.bytes();
    const std::string path = write(c.name, bytes);
    auto track = decode_file(path, true);
    ASSERT_TRUE(track) << c.name << ": " << track.error();
    const Reference ref = ffmpeg_reference(path, c.channels, dir.file("ref.raw"));
    ASSERT_EQ(ref.frames(), 5000u) << c.name;
    ASSERT_EQ(track->frame_count(), 5000u) << c.name;
    // Every frame must equal ffmpegs float output exactly, with a mono sample appearing in both
    // interleaved slots.
    for (std::size_t f = 0; f < 5000; ++f) {
      const float left = ref.samples[f * c.channels];
      const float right = c.channels == 2 ? ref.samples[f * 2 + 1] : left;
      ASSERT_EQ(track->frames[2 * f], left) << c.name << " frame " << f;
      ASSERT_EQ(track->frames[2 * f + 1], right) << c.name << " frame " << f;
    }
    const Analysis& a = track->analysis;
    EXPECT_EQ(a.sample_rate, c.rate);
    EXPECT_EQ(a.channels, static_cast<std::uint64_t>(c.channels));
    // For example u8.wav gives 5000 / 8000 = 0.625 seconds.
    EXPECT_EQ(a.duration_sec, 5000.0 / c.rate);
    // The hash covers the exact bytes written, header included.
    EXPECT_EQ(a.source_hash, sha256_hex(bytes));
    EXPECT_EQ(a.schema_version, 1u);
    EXPECT_FALSE(a.corrected);
    EXPECT_NEAR(a.peak, 0.5f, 0.01f);
    // Frames not wanted: the same analysis, no frames.
    auto analysis_only = decode_file(path, false);
    ASSERT_TRUE(analysis_only);
    EXPECT_TRUE(analysis_only->frames.empty());
    EXPECT_EQ(analysis_only->analysis, a);
  }
}

TEST_F(Decode, AiffAndAifcWithOddChunkDecode) {
  for (bool aifc : {false, true}) {
    Aiff aiff;
    aiff.aifc = aifc;
    // An odd-sized chunk before the common chunk checks that the IFF padding byte after odd chunks
    // is skipped, in both the AIFF and AIFC forms.
    aiff.odd_chunk_before_common = true;
    aiff.channels = 1;
    aiff.bits = 24;
    aiff.rate = 48000;
    aiff.samples = tone(3000, 1, 48000);
    const std::string path = write(aifc ? "x.aifc" : "x.aiff", aiff.bytes());
    auto track = decode_file(path, true);
    ASSERT_TRUE(track) << track.error();
    const Reference ref = ffmpeg_reference(path, 1, dir.file("ref.raw"));
    ASSERT_EQ(ref.frames(), 3000u);
    ASSERT_EQ(track->frame_count(), 3000u);
    for (std::size_t f = 0; f < 3000; ++f) {
      ASSERT_EQ(track->frames[2 * f], ref.samples[f]);
      ASSERT_EQ(track->frames[2 * f + 1], ref.samples[f]);
    }
    EXPECT_EQ(track->analysis.channels, 1u);
  }
}

TEST_F(Decode, HeaderAndFormatMessages) {
  // Both builders start from 100 stereo frames and apply one change to the fixture before
  // serialising it.
  auto aiff_with = [](auto change) {
    Aiff a;
    a.samples = tone(100, 2);
    change(a);
    return a.bytes();
  };
  auto wav_with = [](auto change) {
    Wav w;
    w.samples = tone(100, 2);
    change(w);
    return w.bytes();
  };
  std::string nan_samples;
  {
    Wav w;
    w.kind = Wav::Kind::ieee_float;
    w.bits = 32;
    w.samples = tone(100, 2);
    // A single NaN in a float stereo file is enough to reject the whole file.
    w.samples[77] = std::nan("");
    nan_samples = w.bytes();
  }
  std::string infinite_mono;
  {
    Wav w;
    w.kind = Wav::Kind::ieee_float;
    w.bits = 32;
    w.channels = 1;
    w.samples = tone(100, 1);
    w.samples[50] = INFINITY;
    infinite_mono = w.bytes();
  }
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  // Empty, tiny and random inputs all get the generic container message, while an AIFF that is
  // recognised but broken gets a specific one.
  const Case cases[] = {
      {"empty.wav", "", "Unsupported or corrupt audio container."},
      {"tiny.wav", "RIFF\x10", "Unsupported or corrupt audio container."},
      {"noise.wav", std::string(5000, '\x5a'), "Unsupported or corrupt audio container."},
      {"short.aiff", std::string("FORM\0\0\0\x08" "AIFF\0\0\0\0", 16), "AIFF common chunk is missing."},
      {"nocomm.aiff", aiff_with([](Aiff& a) { a.without_common = true; }), "AIFF common chunk is missing."},
      {"past.aiff", aiff_with([](Aiff& a) { a.common_size = 100000; }), "Truncated AIFF chunk."},
      {"small.aiff", aiff_with([](Aiff& a) { a.common_size = 17; }), "Invalid AIFF common chunk."},
      {"three.wav", wav_with([](Wav& w) { w.channels = 3; w.samples = tone(100, 3); }),
       "Import mono or stereo audio at 8\u2013192 kHz."},
      {"4000.wav", wav_with([](Wav& w) { w.rate = 4000; }), "Import mono or stereo audio at 8\u2013192 kHz."},
      {"384000.wav", wav_with([](Wav& w) { w.rate = 384000; }), "Import mono or stereo audio at 8\u2013192 kHz."},
      {"nan.wav", nan_samples, "Audio contains invalid sample values."},
      {"inf.wav", infinite_mono, "Audio contains invalid sample values."},
      {"nodata.wav", wav_with([](Wav& w) { w.samples.clear(); }), "Audio track contains no decoded samples."},
      {"tag.wav", wav_with([](Wav& w) { w.format_tag = 0x4242; }), "Unsupported audio codec."},
  };
  // Each input is decoded with and without frames, and both paths must fail with the same message.
  for (const auto& c : cases) {
    const std::string path = write(c.name, c.bytes);
    EXPECT_EQ(message_of(decode_file(path)), c.message) << c.name;
    EXPECT_EQ(message_of(decode_file(path, true)), c.message) << c.name;
  }
  // Exactly at the limits of the rate.
  for (std::uint32_t rate : {8000u, 192000u}) {
    const std::string path = write("edge.wav", wav_with([rate](Wav& w) { w.rate = rate; }));
    auto track = decode_file(path);
    ASSERT_TRUE(track) << rate << ": " << track.error();
    EXPECT_EQ(track->analysis.sample_rate, rate);
  }
  // Checks that the execution character set is UTF-8, so the message literals above compare byte
  // for byte with the decoders text.
  EXPECT_EQ(std::string("8\u2013192").size(), 7u);  // the en dash is U+2013, three bytes
}

TEST_F(Decode, OpenAndReadFailures) {
  EXPECT_EQ(message_of(decode_file(dir.file("missing.wav"))), "Music file is unavailable.");
  // A path containing a NUL byte cannot reach the operating system and is reported like a missing
  // file.
  EXPECT_EQ(message_of(decode_file(std::string("a\0b", 3))), "Music file is unavailable.");
  // A folder opens but cannot be read.
  std::filesystem::create_directory(dir.file("folder.wav"));
  EXPECT_EQ(message_of(decode_file(dir.file("folder.wav"))), "Music file could not be read.");
  // A pipe is read to its end but cannot seek back to the header.
  const std::string fifo = dir.file("pipe.wav");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until a reader opens it, so the writer runs on its own
  // thread and the decode acts as the reader; only 12 header bytes are ever sent.
  std::thread writer([&] {
    int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd >= 0) {
      (void)!::write(fd, "RIFF1234WAVE", 12);
      ::close(fd);
    }
  });
  // The bytes cannot be reread after the first pass over the pipe, which gives this message.
  EXPECT_EQ(message_of(decode_file(fifo)), "Cannot inspect music header.");
  writer.join();
}

// The AIFF declares 1000 frames but holds 900; the same bytes are decoded under several names to
// show which extensions apply the truncation rule.
TEST_F(Decode, TruncationRuleByExtension) {
  Aiff aiff;
  aiff.channels = 1;
  aiff.samples = tone(900, 1);
  aiff.declared_frames = 1000;
  const std::string bytes = aiff.bytes();
  // The rule applies to .aiff and .aif regardless of letter case.
  for (const char* name : {"t.aiff", "t.AIF", "t.aif"}) {
    EXPECT_EQ(message_of(decode_file(write(name, bytes))),
              "Audio ended at 900 frames before its declared 1000 frames. The file is truncated.")
        << name;
  }
  // Cut inside the sound data, 101 bytes short: the 974 whole frames left are decoded.
  Aiff whole;
  // 1000 stereo frames at 4 bytes each; cutting 101 bytes leaves 3899 data bytes, which is 974
  // whole frames.
  whole.samples = tone(1000, 2);
  const std::string whole_bytes = whole.bytes();
  EXPECT_EQ(message_of(decode_file(write("cut.aiff", whole_bytes.substr(0, whole_bytes.size() - 101)))),
            "Audio ended at 974 frames before its declared 1000 frames. The file is truncated.");

  // Under .mp3 the same short file is accepted and measured by the 900 frames actually present at
  // 44100 Hz.
  auto as_mp3 = decode_file(write("t.mp3", bytes));
  ASSERT_TRUE(as_mp3) << as_mp3.error();
  EXPECT_EQ(as_mp3->analysis.duration_sec, 900.0 / 44100);

  Wav wav;
  wav.samples = tone(1000, 2);
  wav.declared_data_bytes = 4000 * 2;  // 2,000 frames claimed
  EXPECT_EQ(message_of(decode_file(write("t.wav", wav.bytes()))),
            "Audio ended at 1000 frames before its declared 2000 frames. The file is truncated.");
  EXPECT_EQ(message_of(decode_file(write("t.WAV", wav.bytes()))),
            "Audio ended at 1000 frames before its declared 2000 frames. The file is truncated.");
  // .m4a is outside the rule as well, so the short WAV decodes.
  EXPECT_TRUE(decode_file(write("t.m4a", wav.bytes())));

  // Cut inside a frame: the partial frame is not decoded and the whole count is missed.
  Wav cut;
  cut.samples = tone(1000, 2);
  // Removing 3 bytes leaves 999 whole frames plus part of one, and that partial frame is dropped.
  cut.cut_bytes = 3;
  EXPECT_EQ(message_of(decode_file(write("cut.wav", cut.bytes()))),
            "Audio ended at 999 frames before its declared 1000 frames. The file is truncated.");
  // With a .raw name no truncation error is raised and the 999 whole frames are kept.
  auto kept = decode_file(write("cut.raw", cut.bytes()), true);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->frame_count(), 999u);

  // More frames than declared is no error.
  Wav more;
  more.samples = tone(1000, 2);
  // 500 * 4 bytes declares 500 frames while 1000 follow.
  more.declared_data_bytes = 500 * 4;
  auto longer = decode_file(write("more.wav", more.bytes()));
  ASSERT_TRUE(longer) << longer.error();
}

// 3 seconds at 44100 Hz is the 132300 frames declared; only the start and end of the message are
// checked because the decoded count varies with where the file is cut.
TEST_F(Decode, TruncatedFlac) {
  const std::string flac = dir.file("whole.flac");
  ASSERT_EQ(run("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 -ac 2 '" +
                flac + "'"),
            0);
  std::string bytes = read_bytes(flac);
  auto whole = decode_file(flac);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->analysis.duration_sec, 3.0);
  for (std::size_t keep : {bytes.size() / 2, bytes.size() - 1}) {
    const std::string path = write("cut.flac", bytes.substr(0, keep));
    const std::string message = message_of(decode_file(path));
    EXPECT_TRUE(message.starts_with("Audio ended at ") && message.ends_with(" frames before its declared 132300 frames. The file is truncated."))
        << keep << ": " << message;
  }
}

TEST_F(Decode, ClickTracksGiveExactTempo) {
  for (int bpm : {120, 125}) {
    const std::uint32_t rate = 48000;
    // 48000 * 60 / bpm gives 24000 frames between clicks at 120 bpm and 23040 at 125, both whole
    // numbers.
    const std::size_t period = rate * 60 / bpm;
    const std::size_t frames = rate * 20;
    Wav wav;
    wav.rate = rate;
    wav.channels = 1;
    wav.samples.assign(frames, 0.0);
    for (std::size_t at = 0; at < frames; at += period) {
      // Each click is 240 frames alternating between +0.8 and -0.8, cut short at the end of the
      // buffer.
      for (std::size_t i = 0; i < 240 && at + i < frames; ++i) wav.samples[at + i] = (i % 2 ? 0.8 : -0.8);
    }
    auto track = decode_file(write("click.wav", wav.bytes()));
    ASSERT_TRUE(track) << track.error();
    ASSERT_TRUE(track->analysis.bpm) << bpm;
    EXPECT_EQ(*track->analysis.bpm, static_cast<double>(bpm));
    // Exact equality requires the detector to report the integer tempo; confidence and offset get
    // looser bounds.
    EXPECT_GE(track->analysis.bpm_confidence, 0.12);
    EXPECT_LT(track->analysis.beat_offset_sec, 60.0 / bpm);
  }
}

TEST_F(Decode, CancelBeforeDuringHashingAndDuringDecoding) {
  Wav wav;
  wav.samples = tone(44100, 2);
  const std::string path = write("c.wav", wav.bytes());
  // A flag already set stops the work before anything is produced.
  std::atomic<bool> cancel{true};
  EXPECT_EQ(message_of(decode(path, cancel, false)), "Analysis cancelled.");

  // During decoding: the flag is seen at the next packet.
  cancel = false;
  int packets = 0;
  DecodeOptions options;
  // The hook runs after each packet and sets the flag on its second call, so no third packet
  // reaches it.
  options.after_packet = [&](std::uint64_t) {
    if (++packets == 2) cancel = true;
  };
  EXPECT_EQ(message_of(decode(path, cancel, true, options)), "Analysis cancelled.");
  EXPECT_EQ(packets, 2);

  // During hashing: a large sparse file takes far longer to hash than the flag takes to arrive.
  const std::string big = dir.file("big.wav");
  {
    int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // 8 << 30 is 8 GiB; ftruncate creates it sparse, so it appears instantly but hashing would
    // have to read all of it.
    ASSERT_EQ(::ftruncate(fd, off_t{8} << 30), 0);
    ::close(fd);
  }
  cancel = false;
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    cancel = true;
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(message_of(decode(big, cancel, false)), "Analysis cancelled.");
  setter.join();
  // Finishing within 5 seconds shows hashing polls the flag instead of reading the whole file.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST_F(Decode, FileChangedDuringDecoding) {
  Wav wav;
  wav.samples = tone(20000, 2);
  const std::string path = write("change.wav", wav.bytes());
  DecodeOptions touch;
  touch.after_packet = [&](std::uint64_t) {
    // Sets access and modification time to a fixed past second, a change the decoder must notice
    // even though the size stays the same.
    struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimes(path.c_str(), times);
  };
  EXPECT_EQ(message_of(decode_file(path, false, touch)),
            "Music changed during decoding. Try again after the file has finished saving.");
  DecodeOptions grow;
  grow.after_packet = [&](std::uint64_t) {
    std::ofstream(path, std::ios::app | std::ios::binary) << "x";
  };
  // The file is rewritten before each scenario so the previous hooks changes do not carry over.
  write_bytes(path, wav.bytes());
  EXPECT_EQ(message_of(decode_file(path, false, grow)),
            "Music changed during decoding. Try again after the file has finished saving.");
  write_bytes(path, wav.bytes());
  DecodeOptions remove;
  remove.after_packet = [&](std::uint64_t) { std::filesystem::remove(path); };
  // A deleted file gets the shorter message, without the advice to try again.
  EXPECT_EQ(message_of(decode_file(path, false, remove)), "Music changed during decoding.");
}

TEST_F(Decode, KeptFramesStopAtThePlaybackLimit) {
  // 2^25 + 1 frames of 8 kHz 8-bit mono: about 33 MB, more than the 2^25 frames kept for playback.
  Wav wav;
  wav.rate = 8000;
  wav.channels = 1;
  wav.bits = 8;
  // 2^25 + 1 one-byte frames is 33554433 bytes of data.
  wav.samples.assign((std::size_t{1} << 25) + 1, 0.0);
  const std::string path = write("long.wav", wav.bytes());
  wav.samples.clear();
  // With frames wanted, one frame beyond 2^25 already exceeds the limit.
  EXPECT_EQ(message_of(decode_file(path, true)), "Track exceeds the current 256 MiB decoded playback limit.");
  // Without frames the same file is analysed completely: 33554433 / 8000 seconds.
  auto analysis = decode_file(path, false);
  ASSERT_TRUE(analysis) << analysis.error();
  EXPECT_EQ(analysis->analysis.duration_sec, static_cast<double>((std::size_t{1} << 25) + 1) / 8000);
}

TEST_F(Decode, SlowSixHoursAtMostPerTrack) {
  // Silent 32-bit float WAV files at 8 kHz, left sparse: exactly six hours pass, one frame more does not.
  auto silent = [&](const std::string& name, std::uint64_t frames) {
    Wav header;
    header.kind = Wav::Kind::ieee_float;
    header.bits = 32;
    header.channels = 1;
    header.rate = 8000;
    // 8000 * 21600 = 172800000 frames is 691200000 bytes at 4 bytes each, which fits in 32 bits,
    // and so does one frame more.
    header.declared_data_bytes = static_cast<std::uint32_t>(frames * 4);
    const std::string path = write(name, header.bytes());
    // Extending with truncate adds zero bytes without writing them, and those bytes read back as
    // 0.0 floats.
    EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(std::filesystem::file_size(path) + frames * 4)), 0);
    return path;
  };
  // 21600 seconds is six hours.
  const std::uint64_t six_hours = 8000ull * 21600;
  auto exact = decode_file(silent("six.wav", six_hours));
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->analysis.duration_sec, 21600.0);
  EXPECT_EQ(exact->analysis.peak, 0.0f);
  // Silence yields neither a tempo nor a key.
  EXPECT_FALSE(exact->analysis.bpm);
  EXPECT_FALSE(exact->analysis.key);
  EXPECT_EQ(message_of(decode_file(silent("more.wav", six_hours + 1))), "Analysis is limited to six hours per track.");
}

TEST_F(Decode, MonoAndIdenticalStereoMeasureAlike) {
  Wav mono;
  mono.channels = 1;
  mono.samples = tone(30000, 1);
  Wav stereo;
  stereo.channels = 2;
  for (double v : mono.samples) {
    stereo.samples.push_back(v);
    stereo.samples.push_back(v);
  }
  auto m = decode_file(write("mono.wav", mono.bytes()), true);
  auto s = decode_file(write("stereo.wav", stereo.bytes()), true);
  ASSERT_TRUE(m && s);
  EXPECT_EQ(m->analysis.channels, 1u);
  EXPECT_EQ(s->analysis.channels, 2u);
  EXPECT_EQ(m->frames, s->frames);
  Analysis a = m->analysis, b = s->analysis;
  // Channel count and source hash are expected to differ, so they are blanked and every other
  // field must then be equal.
  a.channels = b.channels = 0;
  a.source_hash = b.source_hash = "";
  EXPECT_EQ(a, b);
}
