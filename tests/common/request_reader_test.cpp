/*
 * Tests the request-reader helpers through a small Gain record. read_gain first reads the
 * operation tag against a fixed list of names, returns early for the field-less "status"
 * operation, and otherwise reads typed required fields. The cases pin the exact refusal texts, the
 * member order that decides which problem is reported, integer acceptance for float fields, the
 * wording of expected-name lists, exponent-free float text, and null handling for optional fields.
 */
#include "common/request_reader.hpp"

#include <gtest/gtest.h>

#include <array>

using namespace halvane_lib;
using namespace halvane_lib::reader;

namespace {

// The result is dereferenced without a check, so every text passed here must be valid JSON.
Json parse(const char* text) { return *parse_json_strict(text); }

// A small record with the field kinds the commands use.
struct Gain {
  std::uint64_t slot = 0;
  float value = 0;
};
// The order of these names is the order the unknown-variant message lists them in.
constexpr std::array<std::string_view, 3> kOps{"status", "gain", "load"};

Result<Gain> read_gain(const Json& value) {
  auto op = read_operation(value, "internally tagged enum Request", kOps);
  if (!op) return fail(op.error());
  Gain gain;
  // Returning before read_fields means members after the tag are never inspected for "status".
  if (*op == "status") return gain;
  // The unknown-field message lists only `slot` and `value`, so the "operation" member is not
  // reported as unknown.
  auto read = read_fields(value, {required("slot", gain.slot, as_u64), required("value", gain.value, as_f32)},
                          "operation");
  if (!read) return fail(read.error());
  return gain;
}

}  // namespace

TEST(RequestReader, TextsOfEveryRefusal) {
  struct Case {
    const char* json;
    const char* message;
  };
  // A negative integer counts as an invalid value for u64, while floats, booleans and strings are
  // invalid types. A float in any written form, such as 1e3, is shown through float_text as
  // `1000.0`.
  const Case cases[] = {
      {R"("gain")", "invalid type: string \"gain\", expected internally tagged enum Request"},
      {"5", "invalid type: integer `5`, expected internally tagged enum Request"},
      {"null", "invalid type: null, expected internally tagged enum Request"},
      {"[]", "invalid type: sequence, expected internally tagged enum Request"},
      {R"({"slot":1})", "missing field `operation`"},
      {R"({"operation":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"({"operation":"Gain"})", "unknown variant `Gain`, expected one of `status`, `gain`, `load`"},
      {R"({"operation":"gain","slot":1,"value":1,"extra":1})", "unknown field `extra`, expected `slot` or `value`"},
      {R"({"operation":"gain","value":1})", "missing field `slot`"},
      {R"({"operation":"gain","slot":-1,"value":1})", "invalid value: integer `-1`, expected u64"},
      {R"({"operation":"gain","slot":1.0,"value":1})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"operation":"gain","slot":1e3,"value":1})", "invalid type: floating point `1000.0`, expected u64"},
      {R"({"operation":"gain","slot":true,"value":1})", "invalid type: boolean `true`, expected u64"},
      {R"({"operation":"gain","slot":"1","value":1})", "invalid type: string \"1\", expected u64"},
      {R"({"operation":"gain","slot":1,"value":{}})", "invalid type: map, expected f32"},
      {R"({"operation":"gain","slot":1,"value":null})", "invalid type: null, expected f32"},
  };
  for (const auto& c : cases) {
    auto read = read_gain(parse(c.json));
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error(), c.message) << c.json;
  }
}

TEST(RequestReader, MembersAreMetInByteOrderSoTheFirstProblemWins) {
  // "extra" sorts before "slot": the unknown member is reported, not the bad slot.
  auto read = read_gain(parse(R"({"operation":"gain","slot":-1,"extra":0})"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "unknown field `extra`, expected `slot` or `value`");
}

TEST(RequestReader, OperationsWithoutFieldsIgnoreExtraMembers) {
  EXPECT_TRUE(read_gain(parse(R"({"operation":"status","slot":9})")));
}

TEST(RequestReader, FloatFieldsAcceptIntegers) {
  auto read = read_gain(parse(R"({"operation":"gain","slot":7,"value":1})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->slot, 7u);
  EXPECT_EQ(read->value, 1.0f);
}

TEST(RequestReader, ExpectedNameLists) {
  std::array<std::string_view, 1> one{"key"};
  std::array<std::string_view, 2> two{"key", "value"};
  std::array<std::string_view, 3> three{"low", "mid", "high"};
  EXPECT_EQ(expected_names(one), "`key`");
  EXPECT_EQ(expected_names(two), "`key` or `value`");
  // One name stands alone, two are joined with "or", and three or more are listed after "one of".
  EXPECT_EQ(expected_names(three), "one of `low`, `mid`, `high`");
}

TEST(RequestReader, FloatTextWritesEveryDigitWithoutExponent) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole values gain ".0", and large or small magnitudes are written out in full: 1e20 becomes 21
  // digits plus ".0", and 1.5e-7 becomes 0.00000015.
  const Case cases[] = {{1.0, "1.0"},     {1.5, "1.5"},         {-2.0, "-2.0"}, {1e20, "100000000000000000000.0"},
                        {1.5e-7, "0.00000015"}, {0.0, "0.0"}, {123.456, "123.456"}};
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text);
}

TEST(RequestReader, OptionalFieldsTakeNullAsNone) {
  std::optional<double> start = 1.0;
  auto read = read_fields(parse(R"({"start":null})"), {optional("start", start, as_optional_f64)});
  ASSERT_TRUE(read);
  EXPECT_FALSE(start.has_value());
  auto missing = read_fields(parse(R"({})"), {optional("start", start, as_optional_f64)});
  // A missing optional member is accepted as well, not only an explicit null.
  EXPECT_TRUE(missing);
}
