/*
 * Decodes one music file with FFmpeg into an Analysis and, when asked, the interleaved stereo
 * frames for playback. The file is opened once: its bytes are hashed, its AIFF or WAV header is
 * read for a declared frame count, and the same descriptor then feeds FFmpeg through custom read
 * and seek callbacks, with a demuxer whitelist and no nested opens. Each decoded buffer is
 * converted to floats by interleave and handed to Accepting, which enforces one fixed format, the
 * sample and length limits and the playback cap while feeding SignalMeasurements. After the last
 * packet, the file's size and modification time are compared with those taken at opening and
 * truncation is checked; tempo and key are then estimated from the measurements.
 */
#include "media/decode.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/log.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "common/sha256.hpp"
#include "common/utf8.hpp"
#include "media/key.hpp"
#include "media/signal_measurements.hpp"
#include "media/tempo.hpp"

namespace halvane_lib::media {

namespace {

constexpr const char* kUnavailable = "Music file is unavailable.";
constexpr const char* kCannotInspect = "Cannot inspect music file.";
constexpr const char* kCancelled = "Analysis cancelled.";
constexpr const char* kUnreadable = "Music file could not be read.";
constexpr const char* kCannotInspectHeader = "Cannot inspect music header.";
constexpr const char* kCommonChunkMissing = "AIFF common chunk is missing.";
constexpr const char* kInvalidChunk = "Invalid AIFF chunk.";
constexpr const char* kTruncatedChunk = "Truncated AIFF chunk.";
constexpr const char* kInvalidCommonChunk = "Invalid AIFF common chunk.";
constexpr const char* kTruncatedHeader = "Truncated AIFF header.";
constexpr const char* kCannotRewind = "Cannot rewind music file.";
constexpr const char* kUnsupportedContainer = "Unsupported or corrupt audio container.";
constexpr const char* kNoAudioTrack = "No audio track found.";
constexpr const char* kUnsupportedCodec = "Unsupported audio codec.";
constexpr const char* kContainerCorrupt = "Audio container ended unexpectedly or is corrupt.";
constexpr const char* kCorruptPacket = "Audio contains a corrupt or unsupported packet.";
constexpr const char* kFormatChanged = "Changing audio formats within a track are unsupported.";
constexpr const char* kFormatOutOfRange = "Import mono or stereo audio at 8\u2013192 kHz.";
constexpr const char* kInvalidSamples = "Audio contains invalid sample values.";
constexpr const char* kSixHours = "Analysis is limited to six hours per track.";
constexpr const char* kPlaybackLimit = "Track exceeds the current 256 MiB decoded playback limit.";
constexpr const char* kChangedShort = "Music changed during decoding.";
constexpr const char* kChangedLong = "Music changed during decoding. Try again after the file has finished saving.";
constexpr const char* kNoSamples = "Audio track contains no decoded samples.";

// Size of the FFmpeg I/O buffer given to avio_alloc_context; Reader's destructor frees it through
// io->buffer.
constexpr int kStreamBufferSize = 65536;

// The containers users bring; anything else the probe may guess is refused.
constexpr const char* kDemuxerWhitelist = "wav,w64,aiff,flac,mp3,aac,mov,ogg,matroska,caf";

void silence_ffmpeg_logging() {
  static std::once_flag once;
  // FFmpeg's log level is global to the process, so it is set once, by whichever thread decodes
  // first.
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// A relaxed load is enough for polling; a store seen late only delays the stop until the next
// check.
bool cancelled(const std::atomic<bool>& cancel) { return cancel.load(std::memory_order_relaxed); }

// Size plus modification time to the nanosecond. decode compares the stamp taken at open with one
// taken after decoding, to catch a file rewritten in the meantime.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const struct stat& st) {
  return FileStamp{static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                   static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

class OpenFile {
 public:
  // Takes ownership of fd, which is negative when open failed; the destructor closes only valid
  // descriptors, and copying is deleted so the descriptor is closed once.
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Reads exactly `size` bytes unless the file ends first; answers the bytes read, or -1 on an error.
ssize_t read_fully(int fd, void* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t got = ::read(fd, static_cast<char*>(buffer) + done, size - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

std::uint32_t big_endian_32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint32_t little_endian_32(const unsigned char* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}
std::uint16_t little_endian_16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// The frame count an AIFF or AIFC file's COMM chunk declares; none for other files.
Result<std::optional<std::uint64_t>> aiff_declared_frames(int fd, const unsigned char (&head)[12]) {
  // Only FORM…AIFF and FORM…AIFC are handled. Any other file yields an empty optional rather than
  // an error, so the WAV check can run next.
  if (std::memcmp(head, "FORM", 4) != 0 || std::memcmp(head + 8, "AIF", 3) != 0 ||
      (head[11] != 'F' && head[11] != 'C')) {
    return std::optional<std::uint64_t>{};
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(kCannotInspectHeader);
  const std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
  // Below 20 bytes there is no room for the 12-byte form header plus one 8-byte chunk header.
  if (length < 20) return fail(kCommonChunkMissing);
  std::uint64_t offset = 12;
  for (;;) {
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(kInvalidChunk);
    unsigned char header[8];
    if (read_fully(fd, header, 8) != 8) return fail(kTruncatedChunk);
    // The chunk size is widened to 64 bits before the addition, so offset + 8 + size cannot wrap.
    const std::uint64_t size = big_endian_32(header + 4);
    if (offset + 8 + size > length) return fail(kTruncatedChunk);
    if (std::memcmp(header, "COMM", 4) == 0) {
      if (size < 18) return fail(kInvalidCommonChunk);
      unsigned char common[6];
      if (read_fully(fd, common, 6) != 6) return fail(kTruncatedHeader);
      // The count is the big-endian 32-bit value after the first two bytes of the COMM body.
      return std::optional<std::uint64_t>(big_endian_32(common + 2));
    }
    // Chunks are padded to an even length: a chunk of size 5 at offset 12 puts the next header at
    // 12 + 8 + 5 + 1 = 26.
    offset += 8 + size + (size & 1);
    // Running out of room for another header before COMM is an error for AIFF, unlike the WAV scan
    // below.
    if (offset + 8 > length) return fail(kCommonChunkMissing);
  }
}

// The frame count a RIFF/WAVE file's `data` chunk declares (its size over the block alignment of `fmt `).
// FFmpeg clamps a truncated WAV's duration to the bytes present, so the header is read here. Anything
// unexpected leaves the count to the container.
std::optional<std::uint64_t> wave_declared_frames(int fd, const unsigned char (&head)[12]) {
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return std::nullopt;
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  const std::uint64_t length = static_cast<std::uint64_t>(st.st_size);
  std::uint64_t offset = 12;
  // Stays 0 until a fmt chunk is seen, so a data chunk that comes before fmt leaves the count
  // undeclared.
  std::uint32_t block_align = 0;
  while (offset + 8 <= length) {
    if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return std::nullopt;
    unsigned char header[8];
    if (read_fully(fd, header, 8) != 8) return std::nullopt;
    const std::uint64_t size = little_endian_32(header + 4);
    if (std::memcmp(header, "fmt ", 4) == 0) {
      unsigned char format[16];
      if (size < 16 || read_fully(fd, format, 16) != 16) return std::nullopt;
      block_align = little_endian_16(format + 12);
    } else if (std::memcmp(header, "data", 4) == 0) {
      // A streamed WAV leaves the size open; then only the container can tell.
      if (block_align == 0 || size == 0 || size == 0xFFFFFFFFu) return std::nullopt;
      // For example, a data size of 1,764,000 bytes with block_align 4 declares 441,000 frames.
      return size / block_align;
    }
    // Same even padding as AIFF; with no data chunk the loop ends quietly with no count.
    offset += 8 + size + (size & 1);
  }
  return std::nullopt;
}

// Takes the text after the last dot of the last path component; a name without a dot, or one that
// only starts with a dot such as "/music/.flac", gives an empty extension.
std::string extension_of(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot + 1));
}

// ASCII only, so bytes above 0x7F pass through unchanged.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The decoding library's byte source over the already opened file.
int read_packet(void* opaque, uint8_t* buffer, int size) {
  // opaque points at the descriptor copy in decode, which must outlive the AVIOContext. End of
  // file is reported as AVERROR_EOF, and errors as FFmpeg's negated errno.
  const int fd = *static_cast<int*>(opaque);
  for (;;) {
    ssize_t got = ::read(fd, buffer, static_cast<std::size_t>(size));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return AVERROR(errno);
    if (got == 0) return AVERROR_EOF;
    return static_cast<int>(got);
  }
}

int64_t seek_packet(void* opaque, int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  // AVSEEK_FORCE is dropped before use. AVSEEK_SIZE asks for the file length, which is answered
  // from fstat without moving the offset.
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return AVERROR(errno);
    return st.st_size;
  }
  const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence);
  if (at < 0) return AVERROR(errno);
  return at;
}

// Demuxers that would open further files (references, playlists) are given nothing.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

struct Reader {
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;

  // Frees in reverse order of creation, so a Reader abandoned at any step cleans up whatever was
  // set. The I/O buffer is freed separately, through io->buffer, before the context itself.
  ~Reader() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }
};

bool is_pcm(AVCodecID id) {
  // Treats every audio codec id below AV_CODEC_ID_ADPCM_IMA_QT as PCM, relying on the order of
  // FFmpeg's enum.
  return id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT;
}

// One decoded buffer as interleaved 32-bit floats with full scale at 1.0, as FFmpeg's own converter
// would give them.
bool interleave(const AVFrame& frame, int channels, std::vector<float>& out) {
  // Planar and packed layouts are both handled by computing each sample's address, and the output
  // is always frame-major, channel-minor. An unknown sample format returns false, which take
  // reports as a corrupt packet.
  const int frames = frame.nb_samples;
  out.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels));
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = av_sample_fmt_is_planar(format);
  auto sample_at = [&](int f, int c) -> const uint8_t* {
    const int bytes = av_get_bytes_per_sample(format);
    if (planar) return frame.extended_data[c] + static_cast<std::size_t>(f) * bytes;
    return frame.extended_data[0] + (static_cast<std::size_t>(f) * channels + c) * bytes;
  };
  auto fill = [&](auto convert) {
    for (int f = 0; f < frames; ++f) {
      for (int c = 0; c < channels; ++c) out[static_cast<std::size_t>(f) * channels + c] = convert(sample_at(f, c));
    }
  };
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      // U8 is offset binary: 0x80 maps to 0.0, 0x00 to -1.0 and 0xFF to 127/128.
      fill([](const uint8_t* p) { return static_cast<float>(int{*p} - 0x80) * (1.0f / (1 << 7)); });
      return true;
    case AV_SAMPLE_FMT_S16:
      fill([](const uint8_t* p) {
        int16_t v;
        std::memcpy(&v, p, sizeof v);
        // Signed formats divide by 2^(bits-1), so the most negative value maps to exactly -1.0; in
        // S16, -32768 gives -1.0 and 16384 gives 0.5.
        return static_cast<float>(v) * (1.0f / (1 << 15));
      });
      return true;
    case AV_SAMPLE_FMT_S32:
      fill([](const uint8_t* p) {
        int32_t v;
        std::memcpy(&v, p, sizeof v);
        return static_cast<float>(v) * (1.0f / (1U << 31));
      });
      return true;
    case AV_SAMPLE_FMT_S64:
      fill([](const uint8_t* p) {
        int64_t v;
        std::memcpy(&v, p, sizeof v);
        return static_cast<float>(v) * (1.0f / static_cast<float>(UINT64_C(1) << 63));
      });
      return true;
    case AV_SAMPLE_FMT_FLT:
      fill([](const uint8_t* p) {
        float v;
        std::memcpy(&v, p, sizeof v);
        return v;
      });
      return true;
    case AV_SAMPLE_FMT_DBL:
      fill([](const uint8_t* p) {
        double v;
        std::memcpy(&v, p, sizeof v);
        return static_cast<float>(v);
      });
      return true;
    default:
      return false;
  }
}

class Clock {
 public:
  // When off, lap never reads the clock and always returns 0; otherwise the first interval starts
  // at construction.
  explicit Clock(bool on) : on_(on) {}
  // Returns the seconds since construction or since the previous lap, and starts the next
  // interval.
  double lap() {
    if (!on_) return 0;
    auto now = std::chrono::steady_clock::now();
    double seconds = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    return seconds;
  }

 private:
  bool on_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// The decode loop's state between buffers.
struct Accepting {
  bool want_frames;
  // Interleaved stereo frames for playback, two floats per frame even for mono input.
  std::vector<float> kept;
  // Scratch space that interleave refills for each decoded buffer.
  std::vector<float> samples;
  std::optional<SignalMeasurements> measurements;
  // Frames accepted so far across all buffers; this is also the count passed to after_packet.
  std::uint64_t accepted = 0;
  // previous_* hold the last buffer's format for the change check, while rate and channels are
  // fixed by the first buffer that carries samples.
  int previous_rate = 0;
  int previous_channels = 0;
  int rate = 0;
  int channels = 0;

  // Reserves ahead for a known or estimated length, capped at kMaxKeptFrames so an oversized count
  // cannot reserve beyond the playback limit.
  void reserve_kept(std::uint64_t frames) {
    const std::uint64_t capped = std::min<std::uint64_t>(frames, kMaxKeptFrames);
    kept.reserve(static_cast<std::size_t>(capped) * 2);
  }

  // Grows the kept frames without ever holding more than the playback limit's worth of capacity.
  void grow_kept() {
    const std::size_t frames = kept.capacity() / 2;
    // Doubles the capacity, with a floor of 65,536 frames and a ceiling of kMaxKeptFrames; from
    // 100,000 frames the next reserve is 200,000.
    const std::size_t next = std::min<std::size_t>(std::max<std::size_t>(frames * 2, 65536), kMaxKeptFrames);
    kept.reserve(next * 2);
  }

  Status take(const AVFrame& frame) {
    const int buffer_rate = frame.sample_rate;
    const int buffer_channels = frame.ch_layout.nb_channels;
    // The first buffer sets the format. Once any frame has been accepted, a buffer with a
    // different rate or channel count fails the whole decode.
    if (accepted > 0 && (buffer_rate != previous_rate || buffer_channels != previous_channels)) {
      return fail(kFormatChanged);
    }
    previous_rate = buffer_rate;
    previous_channels = buffer_channels;
    if (buffer_rate < static_cast<int>(kMinSampleRate) || buffer_rate > static_cast<int>(kMaxSampleRate) ||
        buffer_channels < 1 || buffer_channels > 2) {
      return fail(kFormatOutOfRange);
    }
    // Empty buffers still pass the format checks but add nothing.
    if (frame.nb_samples <= 0) return {};
    if (!interleave(frame, buffer_channels, samples)) return fail(kCorruptPacket);
    // Measurements are created at the first non-empty buffer, so its rate and channel count are
    // the ones recorded in the Analysis.
    if (!measurements) {
      measurements.emplace(static_cast<std::uint32_t>(buffer_rate));
      rate = buffer_rate;
      channels = buffer_channels;
    }
    // The frame limit is this buffer's rate times kMaxSecondsPerTrack.
    const std::uint64_t most_frames = static_cast<std::uint64_t>(buffer_rate) * kMaxSecondsPerTrack;
    const std::size_t frames = static_cast<std::size_t>(frame.nb_samples);
    for (std::size_t f = 0; f < frames; ++f) {
      const float left = samples[f * buffer_channels];
      // Mono is copied into both channels, so kept and measurements always see stereo pairs.
      const float right = buffer_channels == 2 ? samples[f * 2 + 1] : left;
      if (!std::isfinite(left) || !std::isfinite(right)) return fail(kInvalidSamples);
      // A frame is counted before the playback check, and it is fed to the measurements only after
      // every check has passed for it.
      if (++accepted > most_frames) return fail(kSixHours);
      if (want_frames) {
        // Reaching kMaxKeptFrames fails instead of cutting the playback buffer short; this applies
        // only when frames were requested.
        if (kept.size() / 2 >= kMaxKeptFrames) return fail(kPlaybackLimit);
        if (kept.size() == kept.capacity()) grow_kept();
        kept.push_back(left);
        kept.push_back(right);
      }
      measurements->feed(left, right);
    }
    return {};
  }
};

// Takes every buffer the decoder has ready.
Status receive_all(Reader& reader, Accepting& accepting, Clock& clock, DecodeTimings* timings) {
  // EAGAIN means the decoder needs another packet and EOF that it is drained; both end the loop
  // without error. Each frame is unreferenced after take, whether or not it was accepted, and the
  // timings separate time spent inside the decoder from time spent inside take.
  for (;;) {
    int got = avcodec_receive_frame(reader.codec, reader.frame);
    if (got == AVERROR(EAGAIN)) return {};
    if (got == AVERROR_EOF) return {};
    if (got < 0) return fail(kCorruptPacket);
    if (timings) timings->decoding_sec += clock.lap();
    Status taken = accepting.take(*reader.frame);
    av_frame_unref(reader.frame);
    if (timings) timings->measuring_sec += clock.lap();
    if (!taken) return taken;
  }
}

}  // namespace

// Forwards with a default-constructed DecodeOptions.
Result<DecodedTrack> decode(std::string_view path, const std::atomic<bool>& cancel, bool want_frames) {
  return decode(path, cancel, want_frames, DecodeOptions{});
}

Result<DecodedTrack> decode(std::string_view path, const std::atomic<bool>& cancel, bool want_frames,
                            const DecodeOptions& options) {
  silence_ffmpeg_logging();
  const std::string path_text(path);
  // open would cut a path at an embedded NUL, so such a path is refused as unavailable.
  if (path_text.find('\0') != std::string::npos) return fail(kUnavailable);

  // One open for everything that follows; closed on every way out.
  OpenFile file(::open(path_text.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd() < 0) return fail(kUnavailable);
  struct stat opened{};
  if (::fstat(file.fd(), &opened) != 0) return fail(kCannotInspect);
  const FileStamp opened_stamp = stamp_of(opened);

  // The digest of the bytes, with the cancel flag polled around every read.
  Clock clock(options.timings != nullptr);
  if (cancelled(cancel)) return fail(kCancelled);
  // Hashing moves the descriptor's offset, hence the rewind that follows.
  auto digest = sha256_fd(file.fd(), &cancel);
  if (!digest) return fail(digest.error().why == HashStop::cancelled ? kCancelled : kUnreadable);
  if (options.timings) options.timings->hashing_sec += clock.lap();

  if (::lseek(file.fd(), 0, SEEK_SET) != 0) return fail(kCannotInspectHeader);

  std::optional<std::uint64_t> declared;
  unsigned char head[12];
  // Files shorter than 12 bytes skip both header checks and leave the frame count to the
  // container.
  const ssize_t head_size = read_fully(file.fd(), head, sizeof head);
  if (head_size == static_cast<ssize_t>(sizeof head)) {
    auto aiff = aiff_declared_frames(file.fd(), head);
    // An AIFF file with a broken chunk list fails here, whereas a malformed WAV header only leaves
    // the count undeclared.
    if (!aiff) return fail(aiff.error());
    declared = *aiff;
    if (!declared) declared = wave_declared_frames(file.fd(), head);
  }
  // Recorded before the FLAC check, so FLAC stream info is consulted only when no AIFF or WAV
  // header declared a count.
  const bool header_declared = declared.has_value();

  if (::lseek(file.fd(), 0, SEEK_SET) != 0) return fail(kCannotRewind);

  // The probe reads through our own byte source; the extension only adds to its score.
  int fd = file.fd();  // outlives the reader that points at it
  Reader reader;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kStreamBufferSize));
  if (!buffer) return fail(kUnsupportedContainer);
  // A write flag of 0 and no write callback make this context read-only; opaque is the address of
  // fd.
  reader.io = avio_alloc_context(buffer, kStreamBufferSize, 0, &fd, read_packet, nullptr, seek_packet);
  if (!reader.io) {
    av_free(buffer);
    return fail(kUnsupportedContainer);
  }
  reader.format = avformat_alloc_context();
  if (!reader.format) return fail(kUnsupportedContainer);
  reader.format->pb = reader.io;
  // CUSTOM_IO stops avformat_close_input from freeing the AVIOContext, which Reader frees itself.
  reader.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  reader.format->io_open = refuse_nested_open;
  AVDictionary* format_options = nullptr;
  av_dict_set(&format_options, "format_whitelist", kDemuxerWhitelist, 0);
  // An empty protocol whitelist, together with refuse_nested_open, keeps demuxers from opening any
  // other resource.
  av_dict_set(&format_options, "protocol_whitelist", "none", 0);
  const std::string extension = extension_of(path);
  // The hint is a file name made of "track." and the extension, so "/music/Song.FLAC" becomes
  // "track.FLAC". Without a valid UTF-8 extension the probe gets an empty name and judges by the
  // bytes alone.
  const std::string hint = !extension.empty() && is_valid_utf8(extension) ? "track." + extension : std::string();
  int opened_input = avformat_open_input(&reader.format, hint.c_str(), nullptr, &format_options);
  av_dict_free(&format_options);
  if (opened_input < 0) return fail(kUnsupportedContainer);  // the context is freed on failure
  if (avformat_find_stream_info(reader.format, nullptr) < 0) return fail(kUnsupportedContainer);

  // The container's default audio track and a decoder for it.
  const AVCodec* codec = nullptr;
  const int stream_index = av_find_best_stream(reader.format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  // A missing decoder still counts as an audio track and leads to the unsupported-codec error
  // below; any other negative result is reported as no audio track.
  if (stream_index == AVERROR_STREAM_NOT_FOUND || (stream_index < 0 && stream_index != AVERROR_DECODER_NOT_FOUND)) {
    return fail(kNoAudioTrack);
  }
  if (stream_index < 0 || !codec) return fail(kUnsupportedCodec);
  AVStream* stream = reader.format->streams[stream_index];
  const AVCodecParameters* parameters = stream->codecpar;

  std::optional<std::uint64_t> estimated;
  // The stream duration is preferred, rescaled from the stream time base to samples; otherwise the
  // container duration is rescaled from AV_TIME_BASE units. A 10 s stream at 48 kHz estimates
  // 480,000 frames.
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0 && parameters->sample_rate > 0) {
    estimated = static_cast<std::uint64_t>(
        av_rescale_q(stream->duration, stream->time_base, AVRational{1, parameters->sample_rate}));
  } else if (reader.format->duration != AV_NOPTS_VALUE && reader.format->duration > 0 && parameters->sample_rate > 0) {
    estimated = static_cast<std::uint64_t>(
        av_rescale_q(reader.format->duration, AV_TIME_BASE_Q, AVRational{1, parameters->sample_rate}));
  }
  // FLAC's stream info states the exact count (0 when the encoder did not know it); the durations
  // FFmpeg gives other containers may be estimates, so they only size the kept frames.
  if (!header_declared && parameters->codec_id == AV_CODEC_ID_FLAC && parameters->extradata_size >= 18) {
    const unsigned char* info = parameters->extradata;
    // Combines the low four bits of byte 13 with the big-endian value in bytes 14–17 into one
    // count of up to 36 bits.
    const std::uint64_t total = (std::uint64_t{info[13] & 0x0Fu} << 32) | big_endian_32(info + 14);
    if (total > 0) declared = total;
  }

  reader.codec = avcodec_alloc_context3(codec);
  if (!reader.codec) return fail(kUnsupportedCodec);
  if (avcodec_parameters_to_context(reader.codec, parameters) < 0) return fail(kUnsupportedCodec);
  reader.codec->thread_count = 1;
  reader.codec->pkt_timebase = stream->time_base;
  if (avcodec_open2(reader.codec, codec, nullptr) < 0) return fail(kUnsupportedCodec);
  const bool pcm = is_pcm(parameters->codec_id);
  // The block alignment of PCM streams lets packets be trimmed to whole frames below; 0 turns
  // trimming off for other codecs.
  const int pcm_block = pcm ? parameters->block_align : 0;

  reader.packet = av_packet_alloc();
  reader.frame = av_frame_alloc();
  if (!reader.packet || !reader.frame) return fail(kUnsupportedCodec);

  Accepting accepting{want_frames};
  if (want_frames) {
    // An estimate is padded by a sixteenth plus 4,096 frames: 480,000 estimated frames reserve
    // 514,096.
    if (declared) accepting.reserve_kept(*declared);
    else if (estimated) accepting.reserve_kept(*estimated + *estimated / 16 + 4096);
  }
  if (cancelled(cancel)) return fail(kCancelled);
  if (options.timings) clock.lap();

  // Every packet of the chosen track, in order; damaged packets end the decode. A file cut short
  // inside a compressed frame ends in a packet that cannot decode; when nothing follows it, the file is
  // judged by the truncation rule below instead.
  bool final_packet_broken = false;
  for (;;) {
    const int read = av_read_frame(reader.format, reader.packet);
    if (read == AVERROR_EOF) break;
    if (read < 0) return fail(kContainerCorrupt);
    // Packets of other streams are dropped, with the cancel flag still checked for each.
    if (reader.packet->stream_index != stream_index) {
      av_packet_unref(reader.packet);
      if (cancelled(cancel)) return fail(kCancelled);
      continue;
    }
    // A broken packet followed by more packets of this stream is treated as corruption, not as
    // truncation at the end.
    if (final_packet_broken) return fail(kCorruptPacket);
    // A file cut inside a frame ends in a partial PCM frame, which the decoder would refuse whole.
    if (pcm_block > 0 && reader.packet->size % pcm_block != 0) {
      // A 1,000-byte packet with a block alignment of 6 is cut to 996 bytes, dropping the partial
      // frame.
      reader.packet->size -= reader.packet->size % pcm_block;
    }
    if (reader.packet->size > 0) {
      const int sent = avcodec_send_packet(reader.codec, reader.packet);
      av_packet_unref(reader.packet);
      Status received = sent < 0 ? Status(fail(kCorruptPacket))
                                 : receive_all(reader, accepting, clock, options.timings);
      if (!received) {
        // Only kCorruptPacket is deferred; format, range, limit and sample errors end the decode
        // at once.
        if (received.error() != kCorruptPacket) return fail(received.error());
        final_packet_broken = true;
      }
    } else {
      av_packet_unref(reader.packet);
    }
    // after_packet runs after each packet of the chosen stream has been handled, and receives the
    // running frame count.
    if (options.after_packet) options.after_packet(accepting.accepted);
    if (cancelled(cancel)) return fail(kCancelled);
  }
  // What the decoder still holds belongs to the stream too.
  if (!final_packet_broken) {
    // Sending a null packet puts the decoder into drain mode so it releases the frames it holds;
    // this is skipped once a packet has broken.
    Status drained = avcodec_send_packet(reader.codec, nullptr) < 0
                         ? Status(fail(kCorruptPacket))
                         : receive_all(reader, accepting, clock, options.timings);
    if (!drained) {
      if (drained.error() != kCorruptPacket) return fail(drained.error());
      final_packet_broken = true;
    }
  }

  // The file must still be the one that was hashed.
  struct stat now{};
  // Uses stat on the path rather than fstat, so a file replaced at the same path is caught as well
  // as one rewritten in place.
  if (::stat(path_text.c_str(), &now) != 0) return fail(kChangedShort);
  if (!(stamp_of(now) == opened_stamp)) return fail(kChangedLong);

  // Formats whose headers state their length must reach it.
  const std::string lowered = ascii_lower(extension);
  // Only these extensions enforce the declared count; for any other name the count only sizes the
  // kept frames. A shortfall reads, for example, "Audio ended at 90000 frames before its declared
  // 100000 frames. The file is truncated."
  const bool checked = lowered == "wav" || lowered == "aif" || lowered == "aiff" || lowered == "flac";
  if (checked && declared && accepting.accepted < *declared) {
    return fail("Audio ended at " + std::to_string(accepting.accepted) + " frames before its declared " +
                std::to_string(*declared) + " frames. The file is truncated.");
  }
  // Checked after truncation, so a checked file that was cut short gets the truncation message
  // rather than the corrupt-packet one.
  if (final_packet_broken) return fail(kCorruptPacket);
  // A stream made only of empty buffers has accepted 0 frames and fails here.
  if (accepting.accepted == 0 || !accepting.measurements) return fail(kNoSamples);

  MeasurementResult measured = accepting.measurements->finish(accepting.accepted);
  const TempoEstimate tempo = estimate_tempo(measured.envelope);
  KeyEstimate key = detect_key(measured.chroma);
  if (options.timings) options.timings->measuring_sec += clock.lap();

  DecodedTrack track;
  Analysis& a = track.analysis;
  a.schema_version = 1;
  // The duration comes from the accepted frames, not the container's estimate: 441,000 frames at
  // 44,100 Hz gives 10.0 s.
  a.duration_sec = static_cast<double>(accepting.accepted) / static_cast<double>(accepting.rate);
  a.sample_rate = static_cast<std::uint32_t>(accepting.rate);
  a.channels = static_cast<std::uint64_t>(accepting.channels);
  a.bpm = tempo.bpm;
  a.bpm_confidence = tempo.confidence;
  a.key = std::move(key.key);
  a.key_confidence = key.confidence;
  a.beat_offset_sec = tempo.beat_offset_sec;
  a.peak = measured.peak;
  a.rms = measured.rms;
  a.waveform = std::move(measured.waveform);
  a.source_hash = std::move(*digest);
  a.corrected = false;
  // Empty when frames were not requested.
  track.frames = std::move(accepting.kept);
  return track;
}

}  // namespace halvane_lib::media
