#pragma once
// The cache's naming format on disk: one file per key, named by the key's bytes in lowercase hexadecimal
// plus ".json". Only names this mapping produces belong to the cache; everything else in the directory is
// foreign and left alone.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace halvane_lib::cache {

inline constexpr std::size_t kMaxKeyBytes = 120;
inline constexpr const char* kKeyTooLong = "Cache key exceeds 120 bytes.";

// The key's file name, or "Cache key exceeds 120 bytes.".
Result<std::string> cache_file_name(std::string_view key);

// The key a canonical file name stands for; none for every other name (upper-case digits, odd stems,
// other suffixes, bytes that are not UTF-8, temporary files).
std::optional<std::string> cache_key_from_file_name(std::string_view name);

}  // namespace halvane_lib::cache
