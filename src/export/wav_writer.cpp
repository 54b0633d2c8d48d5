/*
 * Writes stereo 24-bit PCM WAV files. wav_header builds the fixed header, start writes it,
 * write_sample packs each sample into three little-endian bytes in a buffer, and flush appends
 * that buffer to the file. update_header rewrites the two size fields with pwrite, checkpoint adds
 * an fsync on a given descriptor, and finalize runs once, updating the header, flushing and
 * closing. After a failed flush, the byte count is cut back to the whole frames actually on disk,
 * so later headers match the file.
 */
#include "export/wav_writer.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <utility>

namespace halvane_lib::export_ {

namespace {

// Both helpers store values little-endian, lowest byte first.
void put_u16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

Status pwrite_all(FileOps& ops, int fd, const std::uint8_t* data, std::size_t size, off_t offset) {
  while (size > 0) {
    ssize_t wrote = ops.pwrite(fd, data, size, offset);
    // Interrupted calls are retried; a zero-byte write counts as a failure, so the loop cannot
    // spin.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return fail("header write failed");
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
    offset += wrote;
  }
  return {};
}

}  // namespace

// For example, 0.5 gives 4,194,303.5, rounded to 4,194,304; -1.0 gives -8,388,607, so -8,388,608
// is never produced.
std::int32_t float_to_24bit(float sample) noexcept {
  if (std::isnan(sample)) return 0;
  float clamped = sample < -1.0f ? -1.0f : (sample > 1.0f ? 1.0f : sample);
  // Scaled in 32-bit floats like every other step of the sample path; std::round rounds half away from
  // zero, and the clamped range never leaves the 24-bit range.
  float scaled = std::round(clamped * 8'388'607.0f);
  return static_cast<std::int32_t>(scaled);
}

std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint32_t sample_rate) {
  std::array<std::uint8_t, kWavHeaderBytes> h{};
  std::uint8_t* p = h.data();
  std::memcpy(p + 0, "RIFF", 4);
  std::memcpy(p + 8, "WAVE", 4);
  std::memcpy(p + 12, "fmt ", 4);
  put_u32(p + 16, 40);
  put_u16(p + 20, 0xFFFE);
  put_u16(p + 22, 2);
  put_u32(p + 24, sample_rate);
  // Byte rate and block align follow from two channels of three bytes each.
  put_u32(p + 28, sample_rate * 6);
  put_u16(p + 32, 6);
  put_u16(p + 34, 24);
  put_u16(p + 36, 22);
  put_u16(p + 38, 24);
  put_u32(p + 40, 3);
  static constexpr std::uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                     0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  std::memcpy(p + 44, kPcmSubFormat, 16);
  std::memcpy(p + 60, "data", 4);
  return h;
}

std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint32_t sample_rate, std::uint32_t data_bytes) {
  auto h = wav_header(sample_rate);
  // Offsets 4 and 64 hold the RIFF and data sizes; update_header rewrites the same two fields in
  // place.
  put_u32(h.data() + 4, data_bytes + 60);
  put_u32(h.data() + 64, data_bytes);
  return h;
}

WavWriter::WavWriter(DurableTemp file, std::uint32_t sample_rate, FileOps& ops)
    : file_(std::move(file)), sample_rate_(sample_rate), ops_(&ops) {}

// The moved-from writer is left finalized, empty and without a file, so its destructor does
// nothing.
WavWriter::WavWriter(WavWriter&& other) noexcept
    : file_(std::move(other.file_)),
      sample_rate_(other.sample_rate_),
      ops_(other.ops_),
      buffer_(other.buffer_),
      buffered_(std::exchange(other.buffered_, 0)),
      data_bytes_(other.data_bytes_),
      finalized_(std::exchange(other.finalized_, true)) {
  other.file_.reset();
}

Result<WavWriter> WavWriter::start(DurableTemp file, std::uint32_t sample_rate, FileOps& ops) {
  auto header = wav_header(sample_rate);
  if (auto wrote = file.write(std::as_bytes(std::span(header))); !wrote) return fail(wrote.error());
  return WavWriter(std::move(file), sample_rate, ops);
}

// An unfinalized writer finalizes on destruction and ignores the result.
WavWriter::~WavWriter() {
  if (!finalized_ && file_) (void)finalize();
}

void WavWriter::settle_after_failed_write() {
  // What reached the file is not known from the failed call; the file's own size is. Keep the count (and
  // the file) at the whole frames that are really there, so every later header tells the truth.
  buffered_ = 0;
  struct stat info{};
  if (::fstat(fd(), &info) != 0) return;
  std::uint64_t on_disk = info.st_size > static_cast<off_t>(kWavHeaderBytes)
                              ? static_cast<std::uint64_t>(info.st_size) - kWavHeaderBytes
                              : 0;
  // For example, if data_bytes_ is 6,000 but only 4,000 bytes sit past the header on disk, whole
  // is 3,996, so the count drops to 3,996 and the file is truncated to the header plus 3,996.
  std::uint64_t whole = on_disk / kWavFrameBytes * kWavFrameBytes;
  if (whole < data_bytes_) data_bytes_ = static_cast<std::uint32_t>(whole);
  if (on_disk != data_bytes_) (void)::ftruncate(fd(), static_cast<off_t>(kWavHeaderBytes + data_bytes_));
}

Status WavWriter::flush() {
  if (!file_) return fail("file closed");
  if (buffered_ == 0) return {};
  // On failure the buffered bytes are discarded, not retried.
  auto wrote = file_->write(std::as_bytes(std::span(buffer_.data(), buffered_)));
  if (!wrote) {
    settle_after_failed_write();
    return wrote;
  }
  buffered_ = 0;
  return {};
}

Status WavWriter::write_sample(std::int32_t sample) {
  if (finalized_ || !file_) return fail("writer finished");
  if (sample < -8'388'608 || sample > 8'388'607) return fail("sample outside 24 bits");
  // The 32-bit data size field caps the total, so a sample that would pass it is refused.
  if (data_bytes_ > std::numeric_limits<std::uint32_t>::max() - 3) return fail("data size limit");
  // The buffer is flushed only when fewer than three bytes of room remain.
  if (buffered_ + 3 > buffer_.size()) {
    if (auto flushed = flush(); !flushed) return flushed;
  }
  auto bits = static_cast<std::uint32_t>(sample);
  buffer_[buffered_++] = static_cast<std::uint8_t>(bits);
  buffer_[buffered_++] = static_cast<std::uint8_t>(bits >> 8);
  buffer_[buffered_++] = static_cast<std::uint8_t>(bits >> 16);
  data_bytes_ += 3;
  return {};
}

Status WavWriter::update_header(int header_fd) {
  if (auto flushed = flush(); !flushed) return flushed;
  std::uint8_t size[4];
  put_u32(size, data_bytes_ + 60);
  if (auto wrote = pwrite_all(*ops_, header_fd, size, 4, 4); !wrote) return wrote;
  put_u32(size, data_bytes_);
  if (auto wrote = pwrite_all(*ops_, header_fd, size, 4, 64); !wrote) return wrote;
  // The frame check runs after the sizes are written, so an odd count still reaches the header
  // before the failure is reported.
  if ((data_bytes_ / 3) % 2 != 0) return fail("data is not a whole number of frames");
  return {};
}

Status WavWriter::checkpoint(int sync_fd) {
  if (auto header = update_header(sync_fd); !header) return header;
  // This flush finds an empty buffer after update_header; fsync is retried on EINTR.
  if (auto flushed = flush(); !flushed) return flushed;
  int rc;
  do {
    rc = ops_->fsync(sync_fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return fail("sync failed");
  return {};
}

Status WavWriter::finalize() {
  if (finalized_) return fail("writer finished");
  // finalized_ is set first, so a second call fails at once and the destructor skips; the file is
  // closed even when the header or the flush failed.
  finalized_ = true;
  Status result = update_header();
  if (result) result = flush();
  file_.reset();
  return result;
}

}  // namespace halvane_lib::export_
