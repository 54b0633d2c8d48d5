/*
 * Drives the studio_service command end to end, using an App that holds a ServiceState and a
 * transport the test can replace. start issues one page call whose Reply fulfils a promise, and
 * call waits for that answer. recording builds a transport that logs each post under a mutex and
 * returns a fixed answer. The tests cover reading the arguments, input checks that stop any post,
 * the busy flag that allows one request at a time, and a real TLS post to a loopback server.
 */
#include "service/service_command.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>

#include "service/service_state.hpp"
#include "service/service_transport.hpp"
#include "tls_test_server.hpp"

using namespace halvane_lib;
using namespace halvane_lib::service;

namespace {

// One post seen by a recording transport: its path, body and token.
struct Posted {
  std::string path;
  Json body;
  std::optional<std::string> token;
};

// Passes the plan checks: one catalog entry with a null bpm and a fractional duration, and an
// empty current set.
const char* kValidPlan = R"({"schemaVersion": 1, "revision": 3, "brief": "Late night", "instruction": "",
  "totalSec": 1800, "catalog": [{"id": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
  "durationSec": 240.5, "bpm": null, "key": "C major", "rms": 0.3}], "current": []})";

class ServiceCommand : public ::testing::Test {
 protected:
  ServiceCommand() : app(std::make_shared<App>()), state(std::make_shared<ServiceState>()) {
    // The test keeps a pointer to this same state so it can read the busy flag.
    app->states.manage(state);
  }

  // Starts one page call of studio_service; the future holds its one answer.
  std::future<Answer> start(const std::string& args, Transport transport) {
    // The promise sits in a shared_ptr so the Reply's callback can hold it by value.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    // serve_service_call takes both the call and the transport. The Reply's second argument is the
    // message answered when the worker throws, as the last outcome test shows.
    serve_service_call(
        CommandCall("studio_service", parse_json_strict(args).value(), app,
                    Reply([promise](Answer a) { promise->set_value(std::move(a)); }, "Studio service worker failed.")),
        std::move(transport));
    return future;
  }

  Answer call(const std::string& args, Transport transport) {
    auto future = start(args, std::move(transport));
    // A 30-second limit turns a hung call into a failed answer instead of blocking the suite.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return fail("no answer");
    return future.get();
  }

  // A transport that records what it was asked to post and answers `answer`.
  Transport recording(Answer answer) {
    return [this, answer](std::string_view path, const Json& body, const std::optional<std::string>& token) {
      // The transport may run on another thread, so recording is done under the lock.
      std::lock_guard<std::mutex> lock(mutex);
      posted.push_back(Posted{std::string(path), body, token});
      return answer;
    };
  }

  std::shared_ptr<App> app;
  std::shared_ptr<ServiceState> state;
  std::mutex mutex;
  std::vector<Posted> posted;
};

std::string plan_args(const std::string& input) {
  return R"({"request": {"operation": "plan", "input": )" + input + "}}";
}
std::string refine_args(const std::string& input) {
  return R"({"request": {"operation": "refine", "input": )" + input + "}}";
}

}  // namespace

TEST_F(ServiceCommand, PostsCheckedInputUnchangedAndAnswersTheServicesValue) {
  auto plan_answer = call(plan_args(kValidPlan), recording(Json::parse(R"({"proposal": {"items": []}})")));
  EXPECT_EQ(plan_answer, Json::parse(R"({"proposal": {"items": []}})"));
  // The service's reply is answered unchanged, even when it is an array, a number or null.
  for (Json reply : {Json::array({1}), Json(7), Json(nullptr)}) {
    EXPECT_EQ(call(refine_args(R"({"brief": "Sunset"})"), recording(reply)), reply);
  }
  ASSERT_EQ(posted.size(), 4u);
  // Plans post to /api/studio/plan and refinements to /api/studio/brief, with the checked input as
  // the body and no token.
  EXPECT_EQ(posted[0].path, "/api/studio/plan");
  EXPECT_EQ(posted[0].body, parse_json_strict(kValidPlan).value());
  EXPECT_EQ(posted[1].path, "/api/studio/brief");
  EXPECT_EQ(posted[1].body, Json::parse(R"({"brief": "Sunset"})"));
  EXPECT_EQ(posted[0].token, std::nullopt);
}

TEST_F(ServiceCommand, ARefusedCheckSendsNothing) {
  struct Case {
    std::string args;
    std::string message;
  };
  const Case cases[] = {
      {plan_args("[1]"), "Invalid planning request."},
      {plan_args("null"), "Invalid planning request."},
      {refine_args(R"({"brief": ""})"), "A brief must be between 1 and 4000 characters."},
      {refine_args(R"({"brief": "a", "x": 1})"), "Send only the brief text."},
  };
  for (const auto& c : cases) {
    auto answer = call(c.args, recording(Json(1)));
    ASSERT_FALSE(answer) << c.args;
    EXPECT_EQ(answer.error(), c.message);
  }
  // A refused check posts nothing and leaves the busy flag clear.
  EXPECT_TRUE(posted.empty());
  EXPECT_FALSE(state->busy->load());
}

TEST_F(ServiceCommand, RefusesRequestsItCannotRead) {
  const std::string prefix = "invalid args `request` for command `studio_service`: ";
  struct Case {
    std::string args;
    std::string reason;
  };
  const Case cases[] = {
      {R"({})", "command studio_service missing required key request"},
      {R"({"request": 1})", "invalid type: integer `1`, expected internally tagged enum Request"},
      {R"({"request": {"input": {}}})", "missing field `operation`"},
      {R"({"request": {"operation": "brief", "input": {}}})", "unknown variant `brief`, expected `plan` or `refine`"},
      {R"({"request": {"operation": "plan"}})", "missing field `input`"},
      {R"({"request": {"operation": "plan", "input": {}, "token": "x"}})", "unknown field `token`, expected `input`"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.args, recording(Json(1)));
    ASSERT_FALSE(answer) << c.args;
    // Unreadable arguments are reported with a fixed prefix naming the argument and the command,
    // before any check or post.
    EXPECT_EQ(answer.error(), prefix + c.reason);
  }
  EXPECT_TRUE(posted.empty());
}

TEST_F(ServiceCommand, OneRequestAtATimeAndTheFlagClearsOnEveryOutcome) {
  std::latch entered(1);
  std::promise<void> release;
  auto released = release.get_future().share();
  auto first = start(refine_args(R"({"brief": "held"})"),
                     [&](std::string_view, const Json&, const std::optional<std::string>&) -> Result<Json> {
                       entered.count_down();
                       released.wait();
                       return Json("first");
                     });
  // Waiting here makes sure the first call holds the busy flag before the second one starts.
  entered.wait();

  auto second = call(plan_args(kValidPlan), recording(Json(2)));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Another Studio service request is in progress.");
  // The reader refuses before the guard and leaves the flag alone.
  auto unreadable = call(R"({"request": {"operation": "plan"}})", recording(Json(2)));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "invalid args `request` for command `studio_service`: missing field `input`");
  // The first call is still held, so the flag stays set.
  EXPECT_TRUE(state->busy->load());

  release.set_value();
  EXPECT_EQ(first.get(), Json("first"));
  // The flag is already clear by the time the first answer is received.
  EXPECT_FALSE(state->busy->load()) << "clear before the answer goes out";

  // Each outcome, checked right after its answer: a success, a failed check, a transport failure and a
  // worker that dies.
  EXPECT_EQ(call(refine_args(R"({"brief": "ok"})"), recording(Json(3))), Json(3));
  EXPECT_FALSE(state->busy->load());
  EXPECT_FALSE(call(refine_args("{}"), recording(Json(3))));
  EXPECT_FALSE(state->busy->load());
  auto unreachable = call(refine_args(R"({"brief": "ok"})"), recording(fail(kUnreachable)));
  EXPECT_EQ(unreachable.error(), kUnreachable);
  EXPECT_FALSE(state->busy->load());
  auto died = call(refine_args(R"({"brief": "ok"})"),
                   [](std::string_view, const Json&, const std::optional<std::string>&) -> Result<Json> {
                     throw std::runtime_error("worker died");
                   });
  ASSERT_FALSE(died);
  EXPECT_EQ(died.error(), "Studio service worker failed.");
  EXPECT_FALSE(state->busy->load());
  EXPECT_EQ(call(plan_args(kValidPlan), recording(Json(4))), Json(4));
}

TEST_F(ServiceCommand, ReachesALoopbackServiceThroughTheTransport) {
  halvane_test::TlsTestServer server;
  server.set_handler([](const halvane_test::SeenRequest& request, halvane_test::TlsConnection& connection) {
    connection.send(halvane_test::http_response(200, R"({"constraints":{},"refined":"Sunset","reason":"echo"})"));
    (void)request;
  });
  TransportSettings settings;
  // The extra CA file lets the transport trust the test server's certificate, and turning off the
  // system proxy keeps the request on loopback.
  settings.extra_ca_file = server.ca_file();
  settings.use_system_proxy = false;
  std::string origin = server.origin();
  auto answer = call(refine_args(R"({"brief": "Sunset"})"),
                     [&](std::string_view path, const Json& body, const std::optional<std::string>& token) {
                       return post_to(origin, path, body, token, settings);
                     });
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["refined"], Json("Sunset"));
  auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].request_line, "POST /api/studio/brief HTTP/1.1");
  // The request body is the compact JSON of the brief input.
  EXPECT_EQ(seen[0].body, R"({"brief":"Sunset"})");
}
