/*
 * Converts between cache keys and file names by writing each key byte as two lowercase hex digits.
 * A name decodes only when re-encoding the key gives exactly that name back, so each key has a
 * single file and every other name is rejected.
 */
#include "cache/cache_names.hpp"

#include "common/utf8.hpp"

namespace halvane_lib::cache {

namespace {

constexpr std::string_view kSuffix = ".json";
constexpr char kDigits[] = "0123456789abcdef";

// Upper-case digits are accepted here; names that use them are rejected later by the canonical
// comparison.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<std::string> cache_file_name(std::string_view key) {
  if (key.size() > kMaxKeyBytes) return fail(kKeyTooLong);
  std::string name;
  // Two digits per byte plus the suffix: the key "abc" becomes "616263.json", 11 characters.
  name.reserve(key.size() * 2 + kSuffix.size());
  for (char c : key) {
    auto byte = static_cast<unsigned char>(c);
    name += kDigits[byte >> 4];
    name += kDigits[byte & 0x0F];
  }
  name += kSuffix;
  return name;
}

std::optional<std::string> cache_key_from_file_name(std::string_view name) {
  if (!name.ends_with(kSuffix)) return std::nullopt;
  std::string_view stem = name.substr(0, name.size() - kSuffix.size());
  // An odd stem cannot be whole bytes, and a stem longer than 240 digits would decode to a key
  // over the limit.
  if (stem.size() % 2 != 0 || stem.size() > kMaxKeyBytes * 2) return std::nullopt;
  for (char c : stem) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  std::string key;
  key.reserve(stem.size() / 2);
  for (std::size_t i = 0; i < stem.size(); i += 2) {
    int high = hex_value(stem[i]);
    int low = hex_value(stem[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    key += static_cast<char>((high << 4) | low);
  }
  if (!is_valid_utf8(key)) return std::nullopt;
  // Only the one canonical spelling maps back; "6A.json" decodes but is not the name of "j".
  auto canonical = cache_file_name(key);
  if (!canonical || *canonical != name) return std::nullopt;
  return key;
}

}  // namespace halvane_lib::cache
