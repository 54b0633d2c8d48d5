#pragma once
// The one WAV layout every output uses: RIFF/WAVE, stereo, 24-bit little-endian integer PCM, written as
// WAVE_FORMAT_EXTENSIBLE with a 68-byte header whose two sizes are filled in at checkpoints and at the end.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/durable_file.hpp"
#include "common/result.hpp"

namespace halvane_lib::export_ {

inline constexpr std::size_t kWavHeaderBytes = 68;
inline constexpr std::size_t kWavFrameBytes = 6;
inline constexpr std::size_t kWavBufferBytes = 8'192;
// Sample data stays below this (2^32 - 1,024), well inside the header's 32-bit size fields.
inline constexpr std::uint64_t kWavDataLimit = 4'294'966'272;

// Clamp to -1..1, scale by 8,388,607, round half away from zero; NaN gives 0.
std::int32_t float_to_24bit(float sample) noexcept;

// The header as first written (both sizes 0), and as updated for `data_bytes` of samples.
std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint32_t sample_rate);
std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint32_t sample_rate, std::uint32_t data_bytes);

class WavWriter {
 public:
  // Takes the file over and writes the header with both sizes 0.
  static Result<WavWriter> start(DurableTemp file, std::uint32_t sample_rate, FileOps& ops = system_file_ops());

  WavWriter(WavWriter&& other) noexcept;
  WavWriter& operator=(WavWriter&&) = delete;
  // A writer dropped without `finalize` still updates its header, writes out its buffer and closes the
  // file, ignoring failures.
  ~WavWriter();

  // Buffers one 24-bit sample; refuses values outside the 24-bit range. A failed write leaves the writer
  // counting only the whole frames that reached the file.
  Status write_sample(std::int32_t sample);
  // Writes out the buffer.
  Status flush();
  // Writes out the buffer and rewrites both sizes through `header_fd` (the checkpoint handle, or the
  // writer's own). Fails when the data is not a whole number of frames.
  Status update_header(int header_fd);
  Status update_header() { return update_header(fd()); }
  // Makes what was written so far durable as a valid WAV: writes out the buffer, updates the header through
  // `sync_fd` (a second handle of the same file) and syncs the device through it.
  Status checkpoint(int sync_fd);
  // Marks the writer finished, updates the header, writes out the buffer and closes the file.
  Status finalize();

  std::uint32_t data_bytes() const { return data_bytes_; }
  std::uint64_t frames() const { return data_bytes_ / kWavFrameBytes; }
  int fd() const { return file_ ? file_->fd() : -1; }

 private:
  WavWriter(DurableTemp file, std::uint32_t sample_rate, FileOps& ops);
  void settle_after_failed_write();

  std::optional<DurableTemp> file_;
  std::uint32_t sample_rate_;
  FileOps* ops_;
  std::array<std::uint8_t, kWavBufferBytes> buffer_{};
  std::size_t buffered_ = 0;
  std::uint32_t data_bytes_ = 0;
  bool finalized_ = false;
};

}  // namespace halvane_lib::export_
