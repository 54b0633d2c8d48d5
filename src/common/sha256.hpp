#pragma once
#include <atomic>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace halvane_lib {

// 64 lowercase hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

enum class HashStop { cancelled, read_failed };
struct HashFailure {
  HashStop why;
  std::string detail;
};

inline constexpr std::size_t kHashReadSize = 65536;

// The digest of everything readable from `fd` (from its current offset), in 65,536-byte reads; `cancel`
// is polled before every read.
std::expected<std::string, HashFailure> sha256_fd(int fd, const std::atomic<bool>* cancel = nullptr);

}  // namespace halvane_lib
