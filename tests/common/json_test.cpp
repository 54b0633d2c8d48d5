/*
 * Tests the JSON writer and the strict parser. The writer widens floats to double, writes the
 * shortest text that reads back as the same double, writes non-finite numbers as null, orders
 * object members by key bytes and escapes compactly. The strict parser refuses duplicate keys,
 * nesting deeper than 128 and inputs that a lenient reader would accept, and it keeps integers
 * apart from floats by how they are written.
 */
#include "common/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using halvane_lib::Json;
using halvane_lib::parse_json_strict;
using halvane_lib::write_json;

TEST(JsonWriter, WidensFloatsAndWritesTheShortestExactDouble) {
  // 0.8f is not exactly 0.8, so once widened to double its shortest exact text shows the float's
  // error digits.
  EXPECT_EQ(write_json(Json(0.8f)), "0.800000011920929");
  EXPECT_EQ(write_json(Json(0.1f)), "0.10000000149011612");
  EXPECT_EQ(write_json(Json(0.1)), "0.1");
  EXPECT_EQ(write_json(Json(48000)), "48000");
}

TEST(JsonWriter, NonFiniteNumbersAreNull) {
  Json value = {{"a", std::nan("")}, {"b", std::numeric_limits<double>::infinity()},
                {"c", -std::numeric_limits<float>::infinity()}};
  // NaN and both infinities, float or double, are all written as null.
  EXPECT_EQ(write_json(value), R"({"a":null,"b":null,"c":null})");
}

TEST(JsonWriter, MembersInByteOrderWhateverTheInsertionOrder) {
  Json value = Json::object();
  value["errors"] = Json::array();
  value["count"] = 3;
  value["cancelled"] = false;
  value["Zed"] = 1;
  value["_x"] = 2;
  // Keys are sorted by byte value, so 'Z' (0x5A) comes before '_' (0x5F), and both come before any
  // lowercase letter.
  EXPECT_EQ(write_json(value), R"({"Zed":1,"_x":2,"cancelled":false,"count":3,"errors":[]})");
}

TEST(JsonWriter, EscapesLikeACompactWriterAndKeepsUtf8) {
  Json value = std::string("a\"b\\c\n\x01 Über");
  EXPECT_EQ(write_json(value), "\"a\\\"b\\\\c\\n\\u0001 Über\"");
}

TEST(JsonStrictParser, RefusesDuplicatesAtAnyDepthButNotInSiblings) {
  // The same key may appear in sibling objects; only a repeat within one object is refused.
  EXPECT_TRUE(parse_json_strict(R"({"a":{"x":1},"b":{"x":2}})"));
  auto deep = parse_json_strict(R"({"a":{"b":{"c":{"x":1,"x":2}}}})");
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().find("duplicate field `x`"), std::string::npos);
  EXPECT_FALSE(parse_json_strict(R"({"a":1,"a":1})"));
}

TEST(JsonStrictParser, NestingLimitIs128) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // 128 nested arrays are accepted and 129 are refused, and objects nested 129 deep are refused as
  // well.
  EXPECT_TRUE(parse_json_strict(nested(128)));
  EXPECT_FALSE(parse_json_strict(nested(129)));
  std::string objects;
  for (int i = 0; i < 129; ++i) objects += "{\"a\":";
  objects += "1" + std::string(129, '}');
  EXPECT_FALSE(parse_json_strict(objects));
}

TEST(JsonStrictParser, RefusesWhatALenientReaderAccepts) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF{}", false},   // byte-order mark
      {"{} x", false},             // trailing text
      {"{}{}", false},
      {" \t\r\n{} \n", true},      // the four blanks
      {"\f{}", false},             // form feed is not one of them
      {"\"\xC0\xAF\"", false},     // overlong UTF-8
      {"\"\xED\xA0\x80\"", false}, // surrogate
      {"[1,]", false},
      {"", false},
      {"null", true},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_json_strict(c.text).has_value(), c.ok) << c.text;
}

TEST(JsonStrictParser, TellsIntegersFromFloatsByTheirWrittenForm) {
  // 1e2 counts as a float even though its value is the whole number 100.
  auto value = parse_json_strict(R"({"a":1,"b":1.0,"c":-1,"d":1e2})");
  ASSERT_TRUE(value);
  EXPECT_TRUE((*value)["a"].is_number_integer());
  EXPECT_TRUE((*value)["b"].is_number_float());
  EXPECT_TRUE((*value)["c"].is_number_integer());
  EXPECT_TRUE((*value)["d"].is_number_float());
}
