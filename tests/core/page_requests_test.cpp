// The argument objects exactly as the page's native client and screens write them, sent through the real
// dispatcher. Each must get past every reader: with a workspace that failed to open, a request that reads is
// answered with that failure (or its own answer), never with the argument error.
#include <gtest/gtest.h>

#include <set>

#include "core_fixture.hpp"

using namespace halvane_lib;
using namespace halvane_test;

namespace {

// The text a command answers with when it needs the workspace; make_app's workspace fails to open
// with this message, as the Setup tests check.
constexpr const char* kOpenFailure = "Project storage could not be opened.";
// Put in place of every "ID" placeholder, so each request carries an id of full length.
constexpr const char* kId = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::string with_id(std::string text) {
  // Each search resumes at the start of the inserted id; kId holds only lowercase hex, so it
  // cannot contain "ID" and the loop moves past it. The match is case-sensitive, so member names
  // such as "trackId" and "id" are left alone.
  for (std::size_t at = text.find("ID"); at != std::string::npos; at = text.find("ID", at)) {
    text.replace(at, 2, kId);
  }
  return text;
}

// Collects only the member names into a sorted set, so the comparisons below ignore member order
// and values.
std::set<std::string> member_names(const Json& object) {
  std::set<std::string> names;
  for (const auto& [name, value] : object.items()) names.insert(name);
  return names;
}

// One request as the page sends it: the command name, the argument text with "ID" placeholders,
// and the expected outcome.
struct PageCall {
  const char* name;
  const char* args;
  // Empty: the answer must be a value; otherwise the failure text expected.
  const char* failure;
};

}  // namespace

// make_app's workspace failed to open, so every request that reaches the workspace must answer
// kOpenFailure; getting that text rather than an argument error proves the arguments were read.
TEST(PageRequests, EveryRequestThePageSendsReadsOnTheBackEnd) {
  auto app = make_app();
  // Rows with an empty failure are the requests answered without the workspace: analysis cancel,
  // audio, export and recording status, export cancel, and the unsaved flag. The last three rows
  // are refused by their own input checks, so they never reach a dialog or the network.
  const PageCall calls[] = {
      {"studio_workspace", R"({"request":{"operation":"load"}})", kOpenFailure},
      {"studio_workspace",
       R"({"request":{"operation":"save","expected":7,"project":{"schemaVersion":1,"name":"Untitled set","brief":"",)"
       R"("items":[{"trackId":"ID","startSec":0,"durationSec":60.5,"locked":false,"reason":"opener"}]}}})",
       kOpenFailure},
      {"studio_workspace", R"({"request":{"operation":"library","query":"","offset":0,"limit":100}})", kOpenFailure},
      {"studio_workspace", R"({"request":{"operation":"track","id":"ID"}})", kOpenFailure},
      {"studio_import", "{}", kOpenFailure},
      {"studio_relink", R"({"id":"ID"})", kOpenFailure},
      {"studio_workspace", R"({"request":{"operation":"cancelImport"}})", kOpenFailure},
      {"studio_workspace", R"({"request":{"operation":"importStatus"}})", kOpenFailure},
      {"studio_workspace", R"({"request":{"operation":"history"}})", kOpenFailure},
      {"studio_workspace", R"({"request":{"operation":"restore","revision":3,"expected":7}})", kOpenFailure},
      {"studio_analysis", R"({"request":{"operation":"analyze","id":"ID"}})", kOpenFailure},
      {"studio_analysis", R"({"request":{"operation":"cancel"}})", ""},
      {"studio_analysis", R"({"request":{"operation":"correct","id":"ID","bpm":120,"key":null,"beat_offset_sec":0.5}})",
       kOpenFailure},
      {"studio_analysis",
       R"({"request":{"operation":"correct","id":"ID","bpm":98.5,"key":"F# minor","beat_offset_sec":0}})",
       kOpenFailure},
      {"studio_audio", R"({"request":{"operation":"status"}})", ""},
      {"studio_audio", R"({"request":{"operation":"devices"}})", kOpenFailure},
      {"studio_audio", R"({"request":{"operation":"start","device":0}})", kOpenFailure},
      {"studio_audio", R"({"request":{"operation":"stop"}})", kOpenFailure},
      {"studio_audio", R"({"request":{"operation":"stopAll"}})", kOpenFailure},
      {"studio_audio", R"({"request":{"operation":"load","slot":5,"id":"ID"}})", kOpenFailure},
      {"studio_audio", R"({"request":{"operation":"unload","slot":1}})", kOpenFailure},
      {"studio_audio", R"({"request":{"operation":"transport","slot":2,"playing":true}})", kOpenFailure},
      {"studio_audio", R"({"request":{"operation":"seek","slot":0,"seconds":12.25}})", kOpenFailure},
      {"studio_audio", R"({"request":{"operation":"gain","slot":0,"value":1}})", kOpenFailure},
      {"studio_audio", R"({"request":{"operation":"eq","slot":1,"low":1,"mid":0.5,"high":2}})", kOpenFailure},
      {"studio_audio", R"({"request":{"operation":"crossfader","value":0.5}})", kOpenFailure},
      {"studio_audio", R"({"request":{"operation":"cue","slot":0,"enabled":true}})", kOpenFailure},
      {"studio_audio", R"({"request":{"operation":"master","slot":1,"enabled":false}})", kOpenFailure},
      {"studio_audio", R"({"request":{"operation":"loop","slot":0,"start":1.5,"end":9}})", kOpenFailure},
      {"studio_audio", R"({"request":{"operation":"loop","slot":0,"start":null,"end":null}})", kOpenFailure},
      {"studio_audio", R"({"request":{"operation":"recordStart"}})", kOpenFailure},
      {"studio_audio", R"({"request":{"operation":"recordStop"}})", kOpenFailure},
      {"studio_export", R"({"request":{"operation":"status"}})", ""},
      {"studio_export", R"({"request":{"operation":"render","sample_rate":44100}})", kOpenFailure},
      {"studio_export", R"({"request":{"operation":"cancel"}})", ""},
      {"studio_recording_status", "{}", ""},
      {"studio_unsaved", R"({"dirty":false})", ""},
      // The set-list and service calls are checked before any dialog or network: these inputs stop there.
      {"studio_save_set_list", R"({"contents":"x","filename":"My set-set-list.csv"})", "Invalid CSV set list."},
      {"studio_service", R"({"request":{"operation":"plan","input":{}}})", "Invalid planning request."},
      {"studio_service", R"({"request":{"operation":"refine","input":{"brief":""}}})",
       "A brief must be between 1 and 4000 characters."},
  };
  for (const auto& page : calls) {
    // The id is put in before sending, and the same text is printed on a failure to show what was
    // sent.
    const std::string args = with_id(page.args);
    auto pending = call(app, page.name, args);
    auto answer = answer_of(pending);
    // An empty failure text means the call must succeed, and the error is printed if it did not.
    if (std::string(page.failure).empty()) {
      EXPECT_TRUE(answer.has_value()) << page.name << " " << args << ": " << answer.error();
    } else {
      // ASSERT stops the test at the first request that wrongly succeeds, because error() below
      // would not be valid on a value.
      ASSERT_FALSE(answer.has_value()) << page.name << " " << args;
      EXPECT_EQ(answer.error(), page.failure) << page.name << " " << args;
    }
  }
}

// Each renamed or extra member must be refused as an argument error and not answered with
// kOpenFailure, which shows the readers reject unknown members before the workspace is consulted.
TEST(PageRequests, AMemberNamedOtherwiseThanThePageNamesItIsRefused) {
  auto app = make_app();
  struct Case {
    const char* name;
    const char* args;
  };
  // Each differs from a request the page sends by one member name, the slips the two sides could make.
  const Case cases[] = {
      {"studio_analysis", R"({"request":{"operation":"correct","id":"ID","bpm":120,"key":null,"beatOffsetSec":0.5}})"},
      {"studio_export", R"({"request":{"operation":"render","sampleRate":48000}})"},
      {"studio_workspace", R"({"request":{"operation":"library","query":"","offset":0,"limit":100,"page":1}})"},
      {"studio_audio", R"({"request":{"operation":"load","lane":0,"id":"ID"}})"},
      {"studio_relink", R"({"trackId":"ID"})"},
  };
  for (const auto& c : cases) {
    const std::string args = with_id(c.args);
    auto pending = call(app, c.name, args);
    auto answer = answer_of(pending);
    ASSERT_FALSE(answer.has_value()) << args;
    // Only the prefix is checked, because the rest of the message names the command and member and
    // differs from case to case.
    EXPECT_TRUE(answer.error().starts_with("invalid args `")) << args << ": " << answer.error();
  }
}

TEST(PageRequests, StatusAnswersCarryTheMembersThePageReads) {
  auto app = make_app();
  // On failure this returns a null Json, so the member checks below fail instead of reading a
  // missing answer.
  auto answer_to = [&](const char* name, const char* args) {
    auto pending = call(app, name, args);
    auto answer = answer_of(pending);
    EXPECT_TRUE(answer.has_value()) << name << ": " << (answer ? "" : answer.error());
    return answer ? *answer : Json();
  };

  // These status calls need no workspace, so they answer even though it failed to open.
  Json audio = answer_to("studio_audio", R"({"request":{"operation":"status"}})");
  EXPECT_EQ(member_names(audio),
            (std::set<std::string>{"running", "device", "channels", "sampleRate", "bufferFrames", "underrunFrames",
                                   "deviceErrors", "clippedFrames", "voices", "crossfader", "masterPeak"}));
  // device is null because no output has been started on this app.
  EXPECT_TRUE(audio["device"].is_null());
  ASSERT_TRUE(audio["voices"].is_array());
  // There are six lanes with the same members each; with no track loaded, every trackId is null.
  ASSERT_EQ(audio["voices"].size(), 6u);
  for (const Json& lane : audio["voices"]) {
    EXPECT_EQ(member_names(lane), (std::set<std::string>{"trackId", "positionSec", "durationSec", "playing", "gain",
                                                         "cue", "master", "peak"}));
    EXPECT_TRUE(lane["trackId"].is_null());
  }

  Json job = answer_to("studio_export", R"({"request":{"operation":"status"}})");
  EXPECT_EQ(member_names(job),
            (std::set<std::string>{"running", "renderedFrames", "totalFrames", "message", "completed"}));
  // Export status before any render answers this fixed message.
  EXPECT_EQ(job["message"], "No export created.");

  Json recording = answer_to("studio_recording_status", "{}");
  EXPECT_EQ(member_names(recording),
            (std::set<std::string>{"active", "frames", "completed", "message", "recoveryFile"}));
  // A fresh recording status has no recovery file and an empty message.
  EXPECT_TRUE(recording["recoveryFile"].is_null());
  EXPECT_EQ(recording["message"], "");
}
