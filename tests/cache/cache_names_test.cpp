/*
 * Checks the mapping between cache keys and file names. Each key byte becomes two lowercase hex
 * digits before ".json", the reverse mapping accepts only names the forward one could produce, and
 * keys are limited to 120 bytes.
 */
#include "cache/cache_names.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "cache/cache_store.hpp"

using namespace halvane_lib::cache;

namespace {

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

}  // namespace

TEST(CacheFileName, MapsEachByteToTwoLowercaseDigits) {
  struct Case {
    std::string key;
    std::string name;
  };
  // "\xC3\x84" shows that multi-byte characters map byte by byte. ".." becomes 2e2e.json, so a key
  // cannot name a path outside the directory.
  const Case cases[] = {
      {"", ".json"},
      {"a", "61.json"},
      {"abc", "616263.json"},
      {"a/b", "612f62.json"},
      {"\xC3\x84", "c384.json"},
      {"..", "2e2e.json"},
      {"ab", "6162.json"},
      {std::string("\0\x1f\x7f", 3), "001f7f.json"},
  };
  for (const auto& c : cases) {
    auto name = cache_file_name(c.key);
    ASSERT_TRUE(name) << c.name;
    EXPECT_EQ(*name, c.name);
    EXPECT_EQ(cache_key_from_file_name(c.name), std::optional<std::string>(c.key)) << c.name;
  }
}

TEST(CacheFileName, CountsTheLimitInBytes) {
  // 40 three-byte characters make 120 bytes, exactly the limit. That gives 240 digits plus
  // ".json", 245 characters in all.
  std::string euros_40 = repeat("\xE2\x82\xAC", 40);  // 120 bytes, 40 characters
  auto name = cache_file_name(euros_40);
  ASSERT_TRUE(name);
  EXPECT_EQ(name->size(), 245u);
  EXPECT_EQ(cache_key_from_file_name(*name), std::optional<std::string>(euros_40));

  // 41 such characters are 123 bytes and are refused, though the key is only 41 characters long.
  for (const std::string& too_long : {repeat("\xE2\x82\xAC", 41), std::string(121, 'k')}) {
    auto refused = cache_file_name(too_long);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Cache key exceeds 120 bytes.");
  }
}

TEST(CacheKeyFromFileName, RejectsEveryNameThatIsNotCanonical) {
  // The reverse mapping refuses wrong case, odd digit counts and other suffixes. It also refuses
  // bytes that do not form UTF-8, and 242 digits, which would decode to 121 bytes.
  const std::string rejected[] = {
      "6A.json",  // upper-case digit
      "6.json",   // odd stem
      "61.JSON",  // suffix case
      "61.json.tmp",
      "json",
      ".jso",
      "ff.json",    // FF is never UTF-8
      "c3.json",    // incomplete sequence
      "c0af.json",  // overlong form
      "zz.json",
      "6\xC3\x84.json",  // non-ASCII stem
      "\xEF\xBF\xBD"
      "61.json",                    // a name the listing made lossy
      repeat("61", 121) + ".json",  // a stem of 242 digits
      "+1.json",
  };
  for (const auto& name : rejected) EXPECT_EQ(cache_key_from_file_name(name), std::nullopt) << name;

  // 1,700,000,000 seconds plus 5 nanoseconds appear as 1700000000000000005 nanoseconds. The
  // leading dot and the .tmp suffix keep the name from reading as a key.
  std::string temp = temporary_name(4242, std::chrono::seconds(1'700'000'000) + std::chrono::nanoseconds(5), 7);
  EXPECT_EQ(temp, ".write-4242-1700000000000000005-7.tmp");
  EXPECT_EQ(cache_key_from_file_name(temp), std::nullopt);
}
