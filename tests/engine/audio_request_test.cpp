/*
 * Checks read_audio_request against JSON text. The helper parses strictly and hands the tree to
 * the reader. Each test then compares either the exact refusal message or the fields of the
 * decoded request variant. Refusals cover non-object input, the operation tag, unknown and missing
 * members, and values of the wrong type. Readings cover the edge values of each field type and the
 * operations that carry no fields.
 */
#include "engine/audio_request.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace halvane_lib;
using namespace halvane_lib::engine;

namespace {
// A failed strict parse is reported with the offending text through EXPECT_TRUE, which does not
// stop the test.
Result<Request> read(const char* text) {
  auto json = parse_json_strict(text);
  EXPECT_TRUE(json) << text;
  return read_audio_request(*json);
}
}  // namespace

TEST(AudioRequest, Refusals) {
  struct Case {
    const char* json;
    const char* message;
  };
  // Integer fields refuse any number written as a float, even a whole one such as 1.0 or 2e0.
  // 18446744073709551616, one past the u64 maximum, is reported as the floating point value it was
  // read as, 18446744073709552000.0.
  const Case cases[] = {
      {R"("status")", "invalid type: string \"status\", expected internally tagged enum Request"},
      {"3", "invalid type: integer `3`, expected internally tagged enum Request"},
      {"null", "invalid type: null, expected internally tagged enum Request"},
      {"true", "invalid type: boolean `true`, expected internally tagged enum Request"},
      {"{}", "missing field `operation`"},
      {R"({"operation":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"operation":"Load","slot":0,"id":"x"})",
       "unknown variant `Load`, expected one of `devices`, `start`, `stop`, `status`, `load`, `unload`, "
       "`transport`, `seek`, `gain`, `eq`, `crossfader`, `cue`, `master`, `loop`, `stopAll`, `recordStart`, "
       "`recordStop`"},
      {R"({"operation":"gain","slot":1,"value":1,"extra":0})", "unknown field `extra`, expected `slot` or `value`"},
      {R"({"operation":"eq","slot":1,"low":1,"mid":1,"high":1,"x":0})",
       "unknown field `x`, expected one of `slot`, `low`, `mid`, `high`"},
      {R"({"operation":"start","dev":0})", "unknown field `dev`, expected `device`"},
      {R"({"operation":"load","slot":0})", "missing field `id`"},
      {R"({"operation":"load","id":"x"})", "missing field `slot`"},
      {R"({"operation":"eq","slot":0,"high":1})", "missing field `low`"},
      {R"({"operation":"seek","slot":-1,"seconds":0})", "invalid value: integer `-1`, expected u64"},
      {R"({"operation":"seek","slot":1.0,"seconds":0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"operation":"seek","slot":2e0,"seconds":0})", "invalid type: floating point `2.0`, expected u64"},
      {R"({"operation":"start","device":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"({"operation":"seek","slot":0,"seconds":"1"})", "invalid type: string \"1\", expected f64"},
      {R"({"operation":"gain","slot":0,"value":true})", "invalid type: boolean `true`, expected f32"},
      {R"({"operation":"transport","slot":0,"playing":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"operation":"cue","slot":0,"enabled":null})", "invalid type: null, expected a boolean"},
      {R"({"operation":"load","slot":0,"id":5})", "invalid type: integer `5`, expected a string"},
      {R"({"operation":"loop","slot":0,"start":"0"})", "invalid type: string \"0\", expected f64"},
      // Members are met in byte order: `id` comes before `slot`.
      {R"({"operation":"load","slot":-1,"id":5})", "invalid type: integer `5`, expected a string"},
  };
  // Every case must be refused; ASSERT_FALSE ends the test at the first input that is accepted,
  // before its message is compared.
  for (const auto& c : cases) {
    auto request = read(c.json);
    ASSERT_FALSE(request) << c.json;
    EXPECT_EQ(request.error(), c.message) << c.json;
  }
}

TEST(AudioRequest, Readings) {
  // Operations without fields ignore other members.
  auto status = read(R"({"operation":"status","slot":"x"})");
  ASSERT_TRUE(status);
  EXPECT_TRUE(std::holds_alternative<request::Status>(*status));
  EXPECT_STREQ(operation_name(*status), "status");

  // 18446744073709551615 is the u64 maximum and is kept exactly, while the value one above it is
  // refused in the Refusals cases.
  auto start = read(R"({"operation":"start","device":18446744073709551615})");
  ASSERT_TRUE(start);
  EXPECT_EQ(std::get<request::Start>(*start).device, std::numeric_limits<std::uint64_t>::max());

  auto load = read(R"({"operation":"load","slot":7,"id":"anything"})");
  ASSERT_TRUE(load);
  EXPECT_EQ(std::get<request::Load>(*load).slot, 7u);
  EXPECT_EQ(std::get<request::Load>(*load).id, "anything");

  // An integer is accepted for a float field, the opposite of integer fields, which refuse floats.
  auto crossfader = read(R"({"operation":"crossfader","value":1})");
  ASSERT_TRUE(crossfader);
  EXPECT_EQ(std::get<request::Crossfader>(*crossfader).value, 1.0f);

  auto gain = read(R"({"operation":"gain","slot":0,"value":0.8})");
  ASSERT_TRUE(gain);
  // The value is stored as f32, so 0.8 compares equal to 0.8f rather than to the double 0.8.
  EXPECT_EQ(std::get<request::Gain>(*gain).value, 0.8f);

  // Beyond the f32 range: read as an infinity, which the engine refuses later.
  auto huge = read(R"({"operation":"gain","slot":0,"value":1e39})");
  ASSERT_TRUE(huge);
  EXPECT_TRUE(std::isinf(std::get<request::Gain>(*huge).value));

  auto eq = read(R"({"operation":"eq","slot":1,"low":0.5,"mid":1,"high":2})");
  ASSERT_TRUE(eq);
  const auto& e = std::get<request::Eq>(*eq);
  EXPECT_EQ(e.slot, 1u);
  EXPECT_EQ(e.low, 0.5f);
  EXPECT_EQ(e.mid, 1.0f);
  EXPECT_EQ(e.high, 2.0f);

  // Negative zero keeps its sign through reading, and only signbit can tell it apart from 0.0.
  auto seek = read(R"({"operation":"seek","slot":2,"seconds":-0.0})");
  ASSERT_TRUE(seek);
  EXPECT_TRUE(std::signbit(std::get<request::Seek>(*seek).seconds));

  // With neither bound given, both loop bounds are empty optionals.
  auto clear = read(R"({"operation":"loop","slot":3})");
  ASSERT_TRUE(clear);
  EXPECT_FALSE(std::get<request::Loop>(*clear).start);
  EXPECT_FALSE(std::get<request::Loop>(*clear).end);

  // An explicit null reads like an absent bound, while a given end is kept as a double.
  auto half = read(R"({"operation":"loop","slot":3,"start":null,"end":4.5})");
  ASSERT_TRUE(half);
  EXPECT_FALSE(std::get<request::Loop>(*half).start);
  EXPECT_EQ(std::get<request::Loop>(*half).end, 4.5);

  // Each fieldless operation is read from an object holding only its tag, and operation_name gives
  // back the same tag text.
  for (const char* op : {"devices", "stop", "stopAll", "recordStart", "recordStop"}) {
    auto r = read((std::string(R"({"operation":")") + op + "\"}").c_str());
    ASSERT_TRUE(r) << op;
    EXPECT_STREQ(operation_name(*r), op);
  }
}
