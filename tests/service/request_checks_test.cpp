/*
 * Pins down the two request validators: validate_plan_input for planning requests and
 * validate_refine_input for brief refinement. Each case starts from a valid request, applies one
 * change and compares the resulting message. The cases also fix which error wins when several
 * faults are present: member shape before array sizes, catalog entries before current entries, and
 * the serialized size last. Text lengths are counted in characters, not bytes.
 */
#include "service/request_checks.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace halvane_lib;
using namespace halvane_lib::service;

namespace {

// Ids are 64 lower-case hex characters; the second differs from the first in its last character,
// so the catalog holds two distinct ids.
const std::string kId(64, 'a');
const std::string kOtherId = std::string(63, 'b') + "0";

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Exactly the five members a catalog entry may carry.
Json catalog_entry(const std::string& id = kId) {
  return Json{{"id", id}, {"durationSec", 300}, {"bpm", 124}, {"key", "A minor"}, {"rms", 0.2}};
}

// Exactly the five members a current entry may carry; trackId must name a catalog id.
Json current_entry(const std::string& id = kId) {
  return Json{{"trackId", id}, {"startSec", 0}, {"durationSec", 300}, {"locked", false}, {"reason", "Opener"}};
}

// A valid request with all seven members; its one current entry names the first catalog track.
Json plan() {
  return Json{{"schemaVersion", 1},
              {"revision", 0},
              {"brief", "Warm-up set"},
              {"instruction", ""},
              {"totalSec", 3600},
              {"catalog", Json::array({catalog_entry(), catalog_entry(kOtherId)})},
              {"current", Json::array({current_entry()})}};
}

// Turns a Status into 'ok' or its error text, so each case compares a single string.
std::string outcome(const Status& status) { return status ? "ok" : status.error(); }

const std::string kOk = "ok";
const std::string kRequest = "Invalid planning request.";
const std::string kOpaque = "Send only opaque track IDs and measured planning metadata.";
const std::string kMetadata = "Invalid measured planning metadata.";
const std::string kCurrentEntry = "Invalid current set entry.";
const std::string kSupported = "Planning request exceeds the supported size.";

// One labelled change, applied to a fresh valid request, and the message it must produce.
struct PlanCase {
  const char* what;
  std::function<void(Json&)> change;
  std::string expected;
};

}  // namespace

TEST(PlanCheck, TheRequestMembersAndTheirBounds) {
  // schemaVersion must be the integer 1, and revision a non-negative integer up to the u64
  // maximum, so 1.0, 5.0 and text are refused. brief takes 1 to 4000 characters and instruction 0
  // to 2000, counted as characters: 4000 two-byte characters are 8000 bytes yet pass. totalSec
  // spans 60 to 86400 inclusive, and 86400.0 is accepted. catalog holds 1 to 200 entries and
  // current 0 to 500.
  const PlanCase cases[] = {
      {"unchanged", [](Json&) {}, kOk},
      {"an eighth member", [](Json& p) { p["extra"] = 1; }, kRequest},
      {"no instruction", [](Json& p) { p.erase("instruction"); }, kRequest},
      {"schemaVersion 1.0", [](Json& p) { p["schemaVersion"] = 1.0; }, kRequest},
      {"schemaVersion 2", [](Json& p) { p["schemaVersion"] = 2; }, kRequest},
      {"revision -1", [](Json& p) { p["revision"] = -1; }, kRequest},
      {"revision 2.5", [](Json& p) { p["revision"] = 2.5; }, kRequest},
      {"revision 5.0", [](Json& p) { p["revision"] = 5.0; }, kRequest},
      {"revision u64 max", [](Json& p) { p["revision"] = parse_json_strict("18446744073709551615").value(); }, kOk},
      {"revision past u64", [](Json& p) { p["revision"] = parse_json_strict("18446744073709551616").value(); },
       kRequest},
      {"revision as text", [](Json& p) { p["revision"] = "0"; }, kRequest},
      {"empty brief", [](Json& p) { p["brief"] = ""; }, kRequest},
      {"brief of 4000 two-byte characters", [](Json& p) { p["brief"] = repeat("\xC3\xA4", 4000); }, kOk},
      {"brief of 4001 characters", [](Json& p) { p["brief"] = std::string(4001, 'b'); }, kRequest},
      {"instruction of 2000 four-byte characters", [](Json& p) { p["instruction"] = repeat("\xF0\x9F\x8E\xA7", 2000); },
       kOk},
      {"instruction of 2001 characters", [](Json& p) { p["instruction"] = std::string(2001, 'i'); }, kRequest},
      {"instruction null", [](Json& p) { p["instruction"] = nullptr; }, kRequest},
      {"totalSec 60", [](Json& p) { p["totalSec"] = 60; }, kOk},
      {"totalSec 86400", [](Json& p) { p["totalSec"] = 86400.0; }, kOk},
      {"totalSec 59.5", [](Json& p) { p["totalSec"] = 59.5; }, kRequest},
      {"totalSec 86400.5", [](Json& p) { p["totalSec"] = 86400.5; }, kRequest},
      {"catalog not an array", [](Json& p) { p["catalog"] = Json::object(); }, "Invalid planning catalog."},
      {"current not an array", [](Json& p) { p["current"] = nullptr; }, "Invalid current set."},
      {"empty catalog", [](Json& p) { p["catalog"] = Json::array(); }, kSupported},
      {"200 catalog entries", [](Json& p) { p["catalog"] = Json(std::vector<Json>(200, catalog_entry())); }, kOk},
      {"201 catalog entries", [](Json& p) { p["catalog"] = Json(std::vector<Json>(201, catalog_entry())); },
       kSupported},
      {"empty current", [](Json& p) { p["current"] = Json::array(); }, kOk},
      {"501 current entries", [](Json& p) { p["current"] = Json(std::vector<Json>(501, current_entry())); },
       kSupported},
      {"empty catalog and a bad current",
       [](Json& p) {
         // An empty catalog on its own gives the size error, but a current that is not an array is
         // reported first, so array types are checked before array counts.
         p["catalog"] = Json::array();
         p["current"] = 5;
       },
       "Invalid current set."},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy, so no change carries over to the next case.
    Json request = plan();
    c.change(request);
    EXPECT_EQ(outcome(validate_plan_input(request)), c.expected) << c.what;
  }
}

TEST(PlanCheck, CatalogEntriesCarryOnlyAnIdAndMeasuredMetadata) {
  auto entry_case = [](const char* what, std::function<void(Json&)> change, std::string expected) {
    // Wraps a change so it edits only the first catalog entry.
    return PlanCase{what, [change](Json& p) { change(p["catalog"][0]); }, std::move(expected)};
  };
  // Shape faults give the opaque-id message: a missing or extra member, a non-object, or an id
  // that is not 64 lower-case hex characters. Out-of-range values give the metadata message. bpm
  // is null or 40 to 220. key is null or up to 20 characters with no control characters, so tab,
  // DEL and U+0085 fail while a no-break space passes. rms runs from 0 to 8 and is never null, and
  // durationSec is above 0 and at most 21600. Duplicate ids are accepted.
  const PlanCase cases[] = {
      entry_case(
          "no bpm", [](Json& e) { e.erase("bpm"); }, kOpaque),
      entry_case(
          "a title", [](Json& e) { e["title"] = "Track"; }, kOpaque),
      entry_case(
          "not an object", [](Json& e) { e = kId; }, kOpaque),
      entry_case(
          "upper-case id", [](Json& e) { e["id"] = std::string(64, 'A'); }, kOpaque),
      entry_case(
          "63-character id", [](Json& e) { e["id"] = std::string(63, 'a'); }, kOpaque),
      entry_case(
          "id with g", [](Json& e) { e["id"] = std::string(63, 'a') + "g"; }, kOpaque),
      entry_case(
          "bpm null", [](Json& e) { e["bpm"] = nullptr; }, kOk),
      entry_case(
          "bpm 40 and key null", [](Json& e) { e["bpm"] = 40, e["key"] = nullptr; }, kOk),
      entry_case(
          "bpm 220.0", [](Json& e) { e["bpm"] = 220.0; }, kOk),
      entry_case(
          "bpm 39.9", [](Json& e) { e["bpm"] = 39.9; }, kMetadata),
      entry_case(
          "bpm 221", [](Json& e) { e["bpm"] = 221; }, kMetadata),
      entry_case(
          "bpm text", [](Json& e) { e["bpm"] = "120"; }, kMetadata),
      entry_case(
          "durationSec 0", [](Json& e) { e["durationSec"] = 0; }, kMetadata),
      entry_case(
          "durationSec 21600", [](Json& e) { e["durationSec"] = 21600; }, kOk),
      entry_case(
          "durationSec 21600.1", [](Json& e) { e["durationSec"] = 21600.1; }, kMetadata),
      entry_case(
          "key of 20 characters", [](Json& e) { e["key"] = repeat("\xC3\xA4", 20); }, kOk),
      entry_case(
          "key of 21 characters", [](Json& e) { e["key"] = std::string(21, 'k'); }, kMetadata),
      entry_case(
          "empty key", [](Json& e) { e["key"] = ""; }, kOk),
      entry_case(
          "key with a tab", [](Json& e) { e["key"] = "A\tminor"; }, kMetadata),
      entry_case(
          "key with DEL", [](Json& e) { e["key"] = "A\x7f"; }, kMetadata),
      entry_case(
          "key with U+0085", [](Json& e) { e["key"] = "A\xC2\x85"; }, kMetadata),
      entry_case(
          "key with U+00A0", [](Json& e) { e["key"] = "A\xC2\xA0minor"; }, kOk),
      entry_case(
          "key a number", [](Json& e) { e["key"] = 5; }, kMetadata),
      entry_case(
          "rms 0", [](Json& e) { e["rms"] = 0; }, kOk),
      entry_case(
          "rms 8", [](Json& e) { e["rms"] = 8; }, kOk),
      entry_case(
          "rms -0.1", [](Json& e) { e["rms"] = -0.1; }, kMetadata),
      entry_case(
          "rms 8.01", [](Json& e) { e["rms"] = 8.01; }, kMetadata),
      entry_case(
          "rms null", [](Json& e) { e["rms"] = nullptr; }, kMetadata),
      {"a duplicate id", [](Json& p) { p["catalog"].push_back(catalog_entry()); }, kOk},
      {"a catalog fault before a current fault",
       [](Json& p) {
         // Both faults are present, and the metadata message shows that catalog entries are
         // checked before current entries.
         p["catalog"][1]["rms"] = 9;
         p["current"][0]["locked"] = 1;
       },
       kMetadata},
  };
  for (const auto& c : cases) {
    Json request = plan();
    c.change(request);
    EXPECT_EQ(outcome(validate_plan_input(request)), c.expected) << c.what;
  }
}

TEST(PlanCheck, CurrentEntriesNameCatalogTracks) {
  auto entry_case = [](const char* what, std::function<void(Json&)> change, std::string expected) {
    // Wraps a change so it edits only the first current entry.
    return PlanCase{what, [change](Json& p) { change(p["current"][0]); }, std::move(expected)};
  };
  // trackId must match a catalog id, and locked must be a boolean, so 1 fails. reason takes 1 to
  // 500 characters; 500 three-byte ones are 1500 bytes and pass. startSec runs from 0 to 86400,
  // and durationSec is above 0 and at most 21600. Every fault gives the same current-entry
  // message, and one track may appear twice.
  const PlanCase cases[] = {
      entry_case(
          "the second catalog id", [](Json& e) { e["trackId"] = kOtherId; }, kOk),
      entry_case(
          "an id not in the catalog", [](Json& e) { e["trackId"] = std::string(64, 'c'); }, kCurrentEntry),
      entry_case(
          "trackId a number", [](Json& e) { e["trackId"] = 1; }, kCurrentEntry),
      entry_case(
          "locked 1", [](Json& e) { e["locked"] = 1; }, kCurrentEntry),
      entry_case(
          "locked true", [](Json& e) { e["locked"] = true; }, kOk),
      entry_case(
          "empty reason", [](Json& e) { e["reason"] = ""; }, kCurrentEntry),
      entry_case(
          "reason of 500 three-byte characters", [](Json& e) { e["reason"] = repeat("\xE2\x82\xAC", 500); }, kOk),
      entry_case(
          "reason of 501 characters", [](Json& e) { e["reason"] = std::string(501, 'r'); }, kCurrentEntry),
      entry_case(
          "durationSec 0", [](Json& e) { e["durationSec"] = 0; }, kCurrentEntry),
      entry_case(
          "durationSec 21600", [](Json& e) { e["durationSec"] = 21600; }, kOk),
      entry_case(
          "startSec 86400", [](Json& e) { e["startSec"] = 86400; }, kOk),
      entry_case(
          "startSec -1", [](Json& e) { e["startSec"] = -1; }, kCurrentEntry),
      entry_case(
          "startSec 86400.5", [](Json& e) { e["startSec"] = 86400.5; }, kCurrentEntry),
      entry_case(
          "an extra member", [](Json& e) { e["title"] = "x"; }, kCurrentEntry),
      entry_case(
          "no reason", [](Json& e) { e.erase("reason"); }, kCurrentEntry),
      entry_case(
          "not an object", [](Json& e) { e = Json::array(); }, kCurrentEntry),
      {"two entries of one track", [](Json& p) { p["current"].push_back(current_entry()); }, kOk},
  };
  for (const auto& c : cases) {
    Json request = plan();
    c.change(request);
    EXPECT_EQ(outcome(validate_plan_input(request)), c.expected) << c.what;
  }
}

TEST(PlanCheck, TheCompactSizeIsCheckedLast) {
  Json request = plan();
  // Emptying current leaves room to fill with entries of a known size.
  request["current"] = Json::array();
  Json entry = current_entry();
  entry["reason"] = std::string(200, 'r');
  while (write_json(request).size() < 126'500) request["current"].push_back(entry);
  std::size_t room = 128'000 - write_json(request).size();
  ASSERT_LE(room, 2000u);
  // The instruction was empty, so each added ASCII character adds exactly one byte, bringing the
  // text to the 128,000-byte limit, which still passes.
  request["instruction"] = std::string(room, 'i');
  ASSERT_EQ(write_json(request).size(), 128'000u);
  EXPECT_EQ(outcome(validate_plan_input(request)), kOk);

  // One byte over the limit is refused with its own message.
  request["instruction"] = std::string(room + 1, 'i');
  EXPECT_EQ(outcome(validate_plan_input(request)), "Planning request is too large.");

  // With the request still too large, a metadata fault wins, which shows that the size check runs
  // last.
  request["catalog"][0]["rms"] = 9;
  EXPECT_EQ(outcome(validate_plan_input(request)), kMetadata);
}

TEST(RefineCheck, OnlyTheBriefText) {
  struct Case {
    const char* what;
    Json input;
    std::string expected;
  };
  // A member count other than one gives 'Send only the brief text.'. A single member not named
  // brief, a brief that is not a string, or input that is not an object gives the invalid-request
  // message. Length counts characters: 4000 four-byte characters pass, while 4001 two-byte ones
  // fail.
  const Case cases[] = {
      {"a brief", Json{{"brief", "Sunset set"}}, kOk},
      {"empty object", Json::object(), "Send only the brief text."},
      {"a second member", Json{{"brief", "ok"}, {"mood", "x"}}, "Send only the brief text."},
      {"only text", Json{{"text", "Sunset"}}, "Invalid brief request."},
      {"brief 5", Json{{"brief", 5}}, "Invalid brief request."},
      {"brief null", Json{{"brief", nullptr}}, "Invalid brief request."},
      {"an array", Json::array({"brief"}), "Invalid brief request."},
      {"a string", Json("brief"), "Invalid brief request."},
      {"null", Json(nullptr), "Invalid brief request."},
      {"empty brief", Json{{"brief", ""}}, "A brief must be between 1 and 4000 characters."},
      {"4000 four-byte characters", Json{{"brief", repeat("\xF0\x9F\x8E\xB6", 4000)}}, kOk},
      {"4001 characters", Json{{"brief", std::string(4001, 'b')}}, "A brief must be between 1 and 4000 characters."},
      {"4001 two-byte characters", Json{{"brief", repeat("\xC3\xA4", 4001)}},
       "A brief must be between 1 and 4000 characters."},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(validate_refine_input(c.input)), c.expected) << c.what;
}
