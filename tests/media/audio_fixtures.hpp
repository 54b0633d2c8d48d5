/*
 * TempDir owns a fresh folder for the life of a test. Wav and Aiff turn interleaved doubles into
 * container bytes: samples are quantized by pcm_code and every integer field goes through put_le
 * or put_be. Their optional fields bend sizes, tags and chunks to build broken files. tone
 * supplies the signal, and ffmpeg_reference runs the external decoder through run and reads its
 * raw float output back.
 */
#pragma once
// Music files for the decoding tests: WAV and AIFF bytes written here with knobs for broken headers, and
// compressed files made by the ffmpeg command line into a temporary folder.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace media_fixtures {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvane-media-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place and creates the folder; no test can proceed without it,
    // so failure aborts.
    if (!::mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    // The error_code overload keeps cleanup from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void put_le(std::string& out, std::uint64_t value, int bytes) {
  // Least significant byte first, keeping only `bytes` bytes: put_le(out, 0x1234, 2) appends 0x34
  // then 0x12.
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
inline void put_be(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Integer PCM code of a sample in [-1, 1] at `bits` (8-bit is unsigned, as WAV stores it).
inline std::int64_t pcm_code(double v, int bits) {
  // scale is 2^(bits-1) - 1, so at 16 bits ±1.0 map to ±32,767 and -32,768 is never produced.
  // lround rounds halves away from zero.
  const double scale = std::ldexp(1.0, bits - 1) - 1;
  return static_cast<std::int64_t>(std::lround(std::clamp(v, -1.0, 1.0) * scale));
}

struct Wav {
  enum class Kind { pcm, ieee_float, extensible_pcm, extensible_float };
  Kind kind = Kind::pcm;
  int bits = 16;
  int channels = 2;
  std::uint32_t rate = 44100;
  std::vector<double> samples;  // interleaved
  std::optional<std::uint32_t> declared_data_bytes;  // a header that claims more or less than is there
  std::size_t cut_bytes = 0;                          // bytes removed from the end of the file
  std::uint16_t format_tag = 0;                       // overrides the tag when set

  std::string bytes() const {
    const bool floating = kind == Kind::ieee_float || kind == Kind::extensible_float;
    const bool extensible = kind == Kind::extensible_pcm || kind == Kind::extensible_float;
    std::string data;
    for (double v : samples) {
      // 32-bit floats keep the float's bit pattern; any other floating width writes the full
      // 64-bit double.
      if (floating && bits == 32) {
        float f = static_cast<float>(v);
        std::uint32_t u;
        std::memcpy(&u, &f, 4);
        put_le(data, u, 4);
      } else if (floating) {
        std::uint64_t u;
        std::memcpy(&u, &v, 8);
        put_le(data, u, 8);
      } else if (bits == 8) {
        // Adding 128 moves 8-bit codes from -127..127 into 1..255.
        put_le(data, static_cast<std::uint64_t>(pcm_code(v, 8) + 128), 1);
      } else {
        put_le(data, static_cast<std::uint64_t>(pcm_code(v, bits)), bits / 8);
      }
    }
    const int block = channels * bits / 8;
    std::string fmt;
    // The tag is 0xFFFE for extensible, 3 for float and 1 for integer PCM; a nonzero format_tag
    // replaces it.
    std::uint16_t tag = extensible ? 0xFFFE : floating ? 3 : 1;
    if (format_tag) tag = format_tag;
    put_le(fmt, tag, 2);
    put_le(fmt, static_cast<std::uint64_t>(channels), 2);
    put_le(fmt, rate, 4);
    put_le(fmt, static_cast<std::uint64_t>(rate) * block, 4);
    put_le(fmt, static_cast<std::uint64_t>(block), 2);
    put_le(fmt, static_cast<std::uint64_t>(bits), 2);
    if (extensible) {
      // The extension adds 22 bytes: valid bits, a channel mask picked by channel count, then a
      // subformat whose first four bytes repeat 3 or 1.
      put_le(fmt, 22, 2);
      put_le(fmt, static_cast<std::uint64_t>(bits), 2);
      put_le(fmt, channels == 1 ? 0x4 : channels == 2 ? 0x3 : 0x7, 4);
      put_le(fmt, floating ? 3 : 1, 4);
      fmt += std::string("\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 12);
    }
    std::string out = "RIFF";
    const std::uint32_t data_size = declared_data_bytes.value_or(static_cast<std::uint32_t>(data.size()));
    // Counts "WAVE", the fmt chunk with its header, the data header and the data size.
    // declared_data_bytes changes this size too, though not the data written.
    put_le(out, 4 + 8 + fmt.size() + 8 + data_size, 4);
    out += "WAVEfmt ";
    put_le(out, fmt.size(), 4);
    out += fmt;
    out += "data";
    put_le(out, data_size, 4);
    out += data;
    // Trimming comes after the sizes are written, so the header still claims the full length; min
    // keeps a large cut from underflowing.
    out.resize(out.size() - std::min(cut_bytes, out.size()));
    return out;
  }
};

struct Aiff {
  bool aifc = false;
  int channels = 2;
  int bits = 16;
  double rate = 44100;
  std::vector<double> samples;  // interleaved
  std::optional<std::uint32_t> declared_frames;
  bool odd_chunk_before_common = false;
  bool without_common = false;
  std::optional<std::uint32_t> common_size;  // a COMM chunk that states this size

  std::string bytes() const {
    std::string body = aifc ? "AIFC" : "AIFF";
    if (aifc) {
      body += "FVER";
      put_be(body, 4, 4);
      put_be(body, 0xA2805140u, 4);
    }
    if (odd_chunk_before_common) {
      body += "ANNO";
      // The stated size of 3 leaves out the pad byte that follows an odd-sized chunk.
      put_be(body, 3, 4);
      body += "abc";
      body += '\0';  // pad byte
    }
    if (!without_common) {
      std::string comm;
      const std::uint32_t frames = static_cast<std::uint32_t>(samples.size() / channels);
      put_be(comm, static_cast<std::uint64_t>(channels), 2);
      put_be(comm, declared_frames.value_or(frames), 4);
      put_be(comm, static_cast<std::uint64_t>(bits), 2);
      // 80-bit extended sample rate
      int exponent = 0;
      // frexp gives rate = m × 2^exponent with m in [0.5, 1), and shifting by 64 - exponent puts
      // the leading one at bit 63. For 44,100 the exponent is 16, so the stored exponent is 16,398
      // and the mantissa 44,100 × 2^48.
      std::frexp(rate, &exponent);
      const std::uint64_t mantissa = static_cast<std::uint64_t>(std::ldexp(rate, 64 - exponent));
      put_be(comm, static_cast<std::uint64_t>(16383 + exponent - 1), 2);
      put_be(comm, mantissa, 8);
      if (aifc) {
        comm += "NONE";
        comm += std::string("\x00\x00", 2);  // empty name, padded
      }
      body += "COMM";
      // common_size changes the stated size without changing the chunk's contents.
      put_be(body, common_size.value_or(static_cast<std::uint32_t>(comm.size())), 4);
      body += comm;
    }
    std::string sound;
    // SSND opens with an offset and a block size, both zero here.
    put_be(sound, 0, 4);
    put_be(sound, 0, 4);
    // Samples are big-endian and stay signed even at 8 bits, unlike the WAV path.
    for (double v : samples) put_be(sound, static_cast<std::uint64_t>(pcm_code(v, bits)), bits / 8);
    body += "SSND";
    put_be(body, sound.size(), 4);
    body += sound;
    std::string out = "FORM";
    put_be(out, body.size(), 4);
    return out + body;
  }
};

// A 440 Hz tone with a slowly changing right channel, `frames` long.
inline std::vector<double> tone(std::size_t frames, int channels, double rate = 44100) {
  // Channel c is a sine at 440 + 110·c Hz with amplitude 0.5, so every sample stays within [-1,
  // 1].
  std::vector<double> out;
  out.reserve(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      out.push_back(0.5 * std::sin(2 * M_PI * (440.0 + 110.0 * c) * static_cast<double>(i) / rate));
    }
  }
  return out;
}

// Output is discarded; the result is the raw status from std::system.
inline int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// What the ffmpeg command line decodes from the first audio track, as 32-bit floats.
struct Reference {
  std::vector<float> samples;
  int channels = 0;
  // Zero channels gives zero frames rather than a division by zero.
  std::size_t frames() const { return channels ? samples.size() / channels : 0; }
};

inline Reference ffmpeg_reference(const std::string& path, int channels, const std::string& scratch) {
  Reference ref;
  ref.channels = channels;
  // Both paths go inside single quotes. On failure the reference keeps its channel count but holds
  // no samples.
  if (run("ffmpeg -nostdin -v error -y -i '" + path + "' -map 0:a:0 -f f32le -c:a pcm_f32le '" + scratch + "'") != 0) {
    return ref;
  }
  const std::string raw = read_bytes(scratch);
  ref.samples.resize(raw.size() / 4);
  // The f32le bytes are copied directly into host floats, which assumes a little-endian host;
  // raw.size() / 4 drops any partial float at the end.
  std::memcpy(ref.samples.data(), raw.data(), ref.samples.size() * 4);
  return ref;
}

}  // namespace media_fixtures
