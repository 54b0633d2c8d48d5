/*
 * Tests the Project record: project_to_text and project_to_value write it, project_from_text and
 * project_from_value read it back, and validate_project checks its limits. The writer emits
 * members in declaration order and refuses non-finite numbers. The reader takes either an object
 * with members in any order or a positional array, and reports each refusal with a fixed message.
 * Reading does not validate, so a text can read yet fail validation. Validation answers
 * kUnsupportedProject for project-level limits and kInvalidSetTiming for item-level ones.
 */
#include "workspace/project.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace halvane_lib;
using namespace halvane_lib::workspace;

namespace {

// A 64-character hex id, the only length validate_project accepts.
const std::string kId(64, 'a');

// Builds one item's JSON object in declaration order, with numbers formatted by write_json.
std::string item_text(double start, double duration, const std::string& id = kId, const std::string& reason = "") {
  return "{\"trackId\":\"" + id + "\",\"startSec\":" + write_json(Json(start)) +
         ",\"durationSec\":" + write_json(Json(duration)) + ",\"locked\":false,\"reason\":\"" + reason + "\"}";
}

TEST(ProjectText, DefaultProjectIsTheSeedAndPasses) {
  Project project;
  EXPECT_EQ(project_to_text(project).value(), R"({"schemaVersion":1,"name":"Untitled set","brief":"","items":[]})");
  EXPECT_TRUE(validate_project(project));
  // The value form printed by write_json has its members in alphabetical order, unlike the text
  // form.
  EXPECT_EQ(write_json(project_to_value(project)), R"({"brief":"","items":[],"name":"Untitled set","schemaVersion":1})");
}

TEST(ProjectText, WritesDeclarationOrderAndReadsBackExactly) {
  Project project;
  project.name = "Night \"one\"";
  project.brief = "warm-up\nthen peak";
  // 1/3 must print in its shortest round-tripping form, and 5e-324, the smallest positive double,
  // must survive writing and reading.
  project.items = {{kId, 0.1, 1.0 / 3.0, true, "opener"}, {kId, 120, 5e-324, false, "ü"}};
  auto text = project_to_text(project).value();
  EXPECT_TRUE(text.starts_with(R"({"schemaVersion":1,"name":"Night \"one\"","brief":"warm-up\nthen peak","items":[)"))
      << text;
  EXPECT_NE(text.find(R"({"trackId":")" + kId + R"(","startSec":0.1,"durationSec":0.3333333333333333,"locked":true,)"
                      R"("reason":"opener"})"),
            std::string::npos);
  // Reading the written text gives back an equal project, and so does the round trip through the
  // value form.
  auto back = project_from_text(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, project);
  EXPECT_EQ(project_from_value(project_to_value(project)).value(), project);
}

TEST(ProjectText, NonFiniteNumbersCannotBeWritten) {
  Project project;
  project.items = {{kId, 0, std::numeric_limits<double>::infinity(), false, ""}};
  // An infinite duration makes the write fail instead of producing text.
  EXPECT_FALSE(project_to_text(project));
}

struct ReadCase {
  const char* label;
  std::string text;
  std::string expected;  // "" when the text reads
};

TEST(ProjectReader, ObjectAndArrayFormsAndTheirRefusals) {
  const std::string items = "[" + item_text(0, 1) + "]";
  // The array form lists schemaVersion, name, brief and items by position, and each item as
  // trackId, startSec, durationSec, locked, reason. schemaVersion 2 reads here even though
  // validate_project refuses it. When several members are missing, the first in declaration order
  // is named, so name is reported before brief.
  const ReadCase cases[] = {
      {"object", R"({"schemaVersion":1,"name":"n","brief":"","items":)" + items + "}", ""},
      {"object in any member order", R"({"items":[],"brief":"b","name":"n","schemaVersion":1})", ""},
      {"array form", R"([1,"n","",[[")" + kId + R"(",0,1,false,""]]])", ""},
      {"blanks around", " \t\r\n{\"schemaVersion\":1,\"name\":\"n\",\"brief\":\"\",\"items\":[]}\n ", ""},
      {"schemaVersion 2 reads", R"({"schemaVersion":2,"name":"n","brief":"","items":[]})", ""},
      {"unknown member", R"({"schemaVersion":1,"name":"n","brief":"","items":[],"extra":0})",
       "unknown field `extra`, expected one of `schemaVersion`, `name`, `brief`, `items`"},
      {"duplicate member", R"({"schemaVersion":1,"name":"n","name":"m","brief":"","items":[]})",
       "duplicate field `name`"},
      {"missing first in declaration order", R"({"items":[],"schemaVersion":1})", "missing field `name`"},
      {"fraction version", R"({"schemaVersion":1.5,"name":"n","brief":"","items":[]})",
       "invalid type: floating point `1.5`, expected u32"},
      {"negative version", R"({"schemaVersion":-1,"name":"n","brief":"","items":[]})",
       "invalid value: integer `-1`, expected u32"},
      {"version above u32", R"({"schemaVersion":4294967296,"name":"n","brief":"","items":[]})",
       "invalid value: integer `4294967296`, expected u32"},
      {"short array", R"([1,"n",""])", "invalid length 3, expected struct Project with 4 elements"},
      {"long array", R"([1,"n","",[],0])", "invalid length 5, expected fewer elements in array"},
      {"not a record", R"("project")", "invalid type: string \"project\", expected struct Project"},
      {"items not a list", R"({"schemaVersion":1,"name":"n","brief":"","items":{}})",
       "invalid type: map, expected a sequence"},
      {"short item", R"({"schemaVersion":1,"name":"n","brief":"","items":[["x",0,1,true]]})",
       "invalid length 4, expected struct SetItem with 5 elements"},
      {"item not a record", R"({"schemaVersion":1,"name":"n","brief":"","items":[7]})",
       "invalid type: integer `7`, expected struct SetItem"},
      {"unknown item member", R"({"schemaVersion":1,"name":"n","brief":"","items":[{"trackId":"x","start":0}]})",
       "unknown field `start`, expected one of `trackId`, `startSec`, `durationSec`, `locked`, `reason`"},
      {"missing item member",
       R"({"schemaVersion":1,"name":"n","brief":"","items":[{"trackId":"x","durationSec":1,"locked":true,"reason":""}]})",
       "missing field `startSec`"},
      {"locked not boolean",
       R"({"schemaVersion":1,"name":"n","brief":"","items":[{"trackId":"x","startSec":0,"durationSec":1,"locked":1,"reason":""}]})",
       "invalid type: integer `1`, expected a boolean"},
      {"name not a string", R"({"schemaVersion":1,"name":5,"brief":"","items":[]})",
       "invalid type: integer `5`, expected a string"},
  };
  // Failures compare the whole message text, so any change in the reader's wording breaks these
  // cases.
  for (const auto& c : cases) {
    auto read = project_from_text(c.text);
    if (c.expected.empty()) {
      EXPECT_TRUE(read) << c.label << ": " << read.error();
    } else {
      ASSERT_FALSE(read) << c.label;
      EXPECT_EQ(read.error(), c.expected) << c.label;
    }
  }
}

TEST(ProjectReader, TrailingTextFails) {
  // Any text after the closing brace, even a second object, fails the read.
  EXPECT_FALSE(project_from_text(R"({"schemaVersion":1,"name":"n","brief":"","items":[]} x)"));
  EXPECT_FALSE(project_from_text(R"({"schemaVersion":1,"name":"n","brief":"","items":[]}{})"));
}

Project with_items(std::vector<SetItem> items) {
  Project project;
  project.items = std::move(items);
  return project;
}

// Builds an unlocked item; the validation tests vary only start, duration, id and reason.
SetItem item(double start, double duration, std::string id = kId, std::string reason = "") {
  return SetItem{std::move(id), start, duration, false, std::move(reason)};
}

TEST(ValidateProject, LimitsAtTheEdgeAndOneBeyond) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Builders for projects that differ from the seed in one member only.
  auto named = [](std::string name) {
    Project p;
    p.name = std::move(name);
    return p;
  };
  auto briefed = [](std::size_t bytes) {
    Project p;
    p.brief = std::string(bytes, 'b');
    return p;
  };
  auto versioned = [](std::uint32_t v) {
    Project p;
    p.schema_version = v;
    return p;
  };
  std::string three_byte_name;
  for (int i = 0; i < 67; ++i) three_byte_name += "\xE2\x82\xAC";  // 67 euro signs, 201 bytes
  // Bounds traced by these cases: the name is 1 to 200 bytes counted as bytes, so 67 three-byte
  // characters (201 bytes) fail. The brief may hold up to 16000 bytes, and schemaVersion must be
  // exactly 1. An id is 64 hex characters in either case. The first start is 0 or later, with -0.0
  // allowed, and each start is no earlier than the previous end, touching or leaving a gap. The
  // end is at most 86400 s, as 86000 + 400 is. The duration is finite and above zero, 5e-324
  // included, and the reason is up to 2000 bytes.
  const struct {
    const char* label;
    Project project;
    const char* expected;  // nullptr: passes
  } cases[] = {
      {"name of 200 bytes", named(std::string(200, 'n')), nullptr},
      {"name of 201 bytes", named(std::string(201, 'n')), kUnsupportedProject},
      {"empty name", named(""), kUnsupportedProject},
      {"67 three-byte characters", named(three_byte_name), kUnsupportedProject},
      {"brief of 16000 bytes", briefed(16000), nullptr},
      {"brief of 16001 bytes", briefed(16001), kUnsupportedProject},
      {"schemaVersion 2", versioned(2), kUnsupportedProject},
      {"schemaVersion 0", versioned(0), kUnsupportedProject},
      {"no items", with_items({}), nullptr},
      {"upper-case id", with_items({item(0, 1, std::string(64, 'A'))}), nullptr},
      {"63-character id", with_items({item(0, 1, std::string(63, 'a'))}), kInvalidSetTiming},
      {"65-character id", with_items({item(0, 1, std::string(65, 'a'))}), kInvalidSetTiming},
      {"id with g", with_items({item(0, 1, std::string(63, 'a') + "g")}), kInvalidSetTiming},
      {"first item at 0", with_items({item(0, 1)}), nullptr},
      {"first item at minus zero", with_items({item(-0.0, 1)}), nullptr},
      {"first item before 0", with_items({item(-0.5, 1)}), kInvalidSetTiming},
      {"item starting where the last ends", with_items({item(0, 10), item(10, 5)}), nullptr},
      {"item starting 1 ms early", with_items({item(0, 10), item(9.999, 5)}), kInvalidSetTiming},
      {"items out of order", with_items({item(20, 1), item(0, 1)}), kInvalidSetTiming},
      {"gap between items", with_items({item(0, 1), item(100, 1)}), nullptr},
      {"ends at 24 h", with_items({item(86000, 400)}), nullptr},
      {"ends 1 ms after 24 h", with_items({item(86000, 400.001)}), kInvalidSetTiming},
      {"zero duration", with_items({item(0, 0)}), kInvalidSetTiming},
      {"negative duration", with_items({item(0, -1)}), kInvalidSetTiming},
      {"tiny duration", with_items({item(0, 5e-324)}), nullptr},
      {"NaN start", with_items({item(nan, 1)}), kInvalidSetTiming},
      {"infinite duration", with_items({item(0, inf)}), kInvalidSetTiming},
      {"reason of 2000 bytes", with_items({item(0, 1, kId, std::string(2000, 'r'))}), nullptr},
      {"reason of 2001 bytes", with_items({item(0, 1, kId, std::string(2001, 'r'))}), kInvalidSetTiming},
  };
  for (const auto& c : cases) {
    auto checked = validate_project(c.project);
    if (!c.expected) {
      EXPECT_TRUE(checked) << c.label << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.label;
      EXPECT_EQ(checked.error(), c.expected) << c.label;
    }
  }
}

TEST(ValidateProject, ItemCountAtTheEdgeAndProjectChecksComeFirst) {
  std::vector<SetItem> items;
  // Ten thousand back-to-back 8-second items end at 80000 s, within the 24-hour limit, so only
  // their number is tested.
  for (int i = 0; i < 10000; ++i) items.push_back(item(i * 8.0, 8.0));
  EXPECT_TRUE(validate_project(with_items(items)));
  // The extra item has a bad id, zero duration and a start before the previous end, yet the answer
  // is the project message, so the count is checked before any item.
  items.push_back(item(0, 0, "broken"));
  // 10,001 items fail on their number, whatever the items hold.
  EXPECT_EQ(validate_project(with_items(items)).error(), kUnsupportedProject);
}

}  // namespace
