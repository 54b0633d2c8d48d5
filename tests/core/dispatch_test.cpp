/*
 * Tests command dispatch through the fixture's call helper. Every known command name is routed and
 * answered exactly once. Unknown or wrongly cased names get "not found", and plugin-style names
 * get an ACL refusal. The tests also pin the argument-reading texts for studio_unsaved and check
 * that refused arguments never change its stored flag, that oversized argument text is refused
 * before parsing, and how the recording-status command answers.
 */
#include <gtest/gtest.h>

#include "core_fixture.hpp"
#include "export/recording_state.hpp"
#include "lib/unsaved.hpp"

using namespace halvane_lib;
using namespace halvane_test;

TEST(Dispatch, EveryCommandNameIsRoutedAndAnsweredOnce) {
  auto app = make_app();
  // Each with arguments that its reader refuses or an operation that needs no device, so no work starts.
  for (const char* name : {"studio_audio", "studio_workspace", "studio_relink", "studio_cache", "studio_import",
                           "studio_service", "studio_analysis", "studio_export", "studio_save_set_list",
                           "studio_unsaved", "studio_recording_status"}) {
    // studio_import gets an empty object, and every other command gets numbers where its reader
    // expects other types, so each is refused or needs no device.
    std::string args = std::string(name) == "studio_import" ? "{}" : R"({"request":5,"id":5,"contents":5,"dirty":5})";
    auto c = call(app, name, args);
    auto answer = answer_of(c);
    if (!answer) {
      // Any refusal passes, as long as it is not the not-found refusal that would mean the name
      // was never routed.
      EXPECT_EQ(answer.error().find("not found"), std::string::npos) << name << ": " << answer.error();
    }
    // The short pause gives a duplicate answer time to arrive before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(c.count->load(), 1) << name;
  }
}

TEST(Dispatch, NamesOutsideTheTableAreRefused) {
  auto app = make_app();
  struct Case {
    const char* name;
    const char* message;
  };
  const Case cases[] = {
      {"studio_Unsaved", "Command studio_Unsaved not found"},
      {"STUDIO_AUDIO", "Command STUDIO_AUDIO not found"},
      {"nope", "Command nope not found"},
      {"", "Command  not found"},
      {"plugin:event|listen", "Command plugin:event|listen not allowed by ACL"},
  };
  for (const auto& c : cases) {
    auto pending = call(app, c.name, "{}");
    auto answer = answer_of(pending);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error(), c.message);
  }
}

TEST(Dispatch, StudioUnsavedStoresOnlyABoolean) {
  auto app = make_app();
  auto flag = app->states.get<Unsaved>();
  struct Case {
    const char* args;
    bool ok;
    bool flag_after;
    const char* message;
  };
  const Case cases[] = {
      {R"({"dirty":true})", true, true, ""},
      {R"({})", false, true, "invalid args `dirty` for command `studio_unsaved`: command studio_unsaved missing required key dirty"},
      {R"({"dirty":"false"})", false, true,
       "invalid args `dirty` for command `studio_unsaved`: invalid type: string \"false\", expected a boolean"},
      {R"({"dirty":0})", false, true,
       "invalid args `dirty` for command `studio_unsaved`: invalid type: integer `0`, expected a boolean"},
      {R"({"dirty":false})", true, false, ""},
      {R"({"dirty":null})", false, false,
       "invalid args `dirty` for command `studio_unsaved`: invalid type: null, expected a boolean"},
  };
  for (const auto& c : cases) {
    auto pending = call(app, "studio_unsaved", c.args);
    auto answer = answer_of(pending);
    EXPECT_EQ(answer.has_value(), c.ok) << c.args;
    if (answer) {
      EXPECT_TRUE(answer->is_null());
    }
    if (!answer) {
      EXPECT_EQ(answer.error(), c.message);
    }
    EXPECT_EQ(flag->dirty.load(), c.flag_after) << c.args;
  }
}

TEST(Dispatch, ArgumentTextsThatTheBridgeRefuses) {
  auto app = make_app();
  struct Case {
    std::string args;
    const char* starts;
  };
  const Case cases[] = {
      {R"({"dirty":true,"dirty":false})", "invalid args for command `studio_unsaved`: duplicate field `dirty`"},
      {std::string(129, '[') + std::string(129, ']'), "invalid args for command `studio_unsaved`: "},
      {"[]", "invalid args for command `studio_unsaved`: invalid type: sequence, expected a map"},
      {"{", "invalid args for command `studio_unsaved`: "},
  };
  for (const auto& c : cases) {
    auto pending = call(app, "studio_unsaved", c.args);
    auto answer = answer_of(pending);
    ASSERT_FALSE(answer) << c.args;
    EXPECT_TRUE(answer.error().starts_with(c.starts)) << answer.error();
  }
  // None of the refused texts reached the flag.
  EXPECT_FALSE(app->states.get<Unsaved>()->dirty.load());
}

TEST(Dispatch, ArgumentTextOver64MiBIsRefusedBeforeParsing) {
  auto app = make_app();
  // Padding makes the text longer than kMaxArgumentBytes. The text would otherwise set dirty, so
  // the unchanged flag shows it was never parsed.
  std::string huge = R"({"dirty":true,"pad":")" + std::string(kMaxArgumentBytes, 'x') + "\"}";
  auto pending = call(app, "studio_unsaved", huge);
  auto answer = answer_of(pending);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "invalid args for command `studio_unsaved`: argument text exceeds 64 MiB");
  EXPECT_FALSE(app->states.get<Unsaved>()->dirty.load());
}

TEST(Dispatch, RecordingStatusAnswersTheRecordOrUnavailable) {
  auto app = make_app();
  auto pending = call(app, "studio_recording_status", "{}");
  auto answer = answer_of(pending);
  ASSERT_TRUE(answer);
  // A fresh recording state answers its default record, with members in key byte order.
  EXPECT_EQ(write_json(*answer), R"({"active":false,"completed":false,"frames":0,"message":"","recoveryFile":null})");

  // Poisoning the status lock makes the command answer a fixed refusal instead of a record.
  app->states.get<export_::RecordingState>()->status->poison();
  auto poisoned = call(app, "studio_recording_status", "{}");
  auto refused = answer_of(poisoned);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Recording status unavailable.");
}
