/*
 * Checks strict UTF-8 validation and lossy conversion against overlong forms, surrogates, values
 * above U+10FFFF, truncated sequences and bytes that can never start a character.
 */
#include "common/utf8.hpp"

#include <gtest/gtest.h>

using halvane_lib::is_valid_utf8;
using halvane_lib::utf8_lossy;

TEST(Utf8, StrictValidationAndLossyReplacement) {
  // The UTF-8 encoding of the replacement character that stands in for each invalid piece.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  const Case cases[] = {
      {"plain", true, "plain"},
      {"Über 🎧", true, "Über 🎧"},
      {"\xC0\xAF", false, r + r},                  // overlong slash: each byte invalid alone
      {"\xE0\x80\xAF", false, r + r + r},          // overlong three-byte form
      {"\xED\xA0\x80", false, r + r + r},          // UTF-16 surrogate
      {"\xF4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
      {"a\xE2\x82", false, "a" + r},               // truncated: one maximal invalid subsequence
      {"\xE2\x82" "b", false, r + "b"},
      {"\xFF", false, r},
      {"\xF0\x9F\x8E\xA7", true, "\xF0\x9F\x8E\xA7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.bytes;
  }
}
