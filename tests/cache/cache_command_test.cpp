/*
 * Drives studio_cache the way a page call does. Each call builds a CommandCall from a JSON
 * argument text, with a Reply that fulfils a promise, and then waits for the answer. The fixture
 * registers one CacheDir over a temporary cache directory with the app's states, so every call
 * reaches the same store. The tests cover request reading with its exact messages, the answer of
 * each operation, a lock poisoned by a dying worker or by hand, and concurrent writers.
 */
#include "cache/cache_command.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "cache_test_support.hpp"

using namespace halvane_lib;
using halvane_test::CacheTempDir;
namespace fs = std::filesystem;

namespace {

const std::string kUnavailable = "Local cache unavailable. Restart the app.";

class CacheCommand : public ::testing::Test {
 protected:
  // The cache directory is not created here; it appears only once an operation reaches the store.
  CacheCommand() : app(std::make_shared<App>()), state(std::make_shared<CacheDir>(dir.cache())) {
    app->states.manage(state);
  }

  // One page call of studio_cache with the argument object `args`, waited for.
  Answer call(const std::string& args) {
    // The promise is shared with the Reply, so it stays alive even if the answer arrives after
    // this call has timed out and returned.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    studio_cache(
        CommandCall("studio_cache", parse_json_strict(args).value(), app,
                    Reply([promise](Answer a) { promise->set_value(std::move(a)); }, "Local cache worker failed.")));
    // A command that never answers fails here with "no answer" after 30 seconds instead of hanging
    // the test run.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return fail("no answer");
    return future.get();
  }

  CacheTempDir dir;
  std::shared_ptr<App> app;
  std::shared_ptr<CacheDir> state;
};

// Every request-reading error gets this prefix, which names the argument and the command.
std::string invalid_request(const std::string& reason) {
  return "invalid args `request` for command `studio_cache`: " + reason;
}

}  // namespace

TEST_F(CacheCommand, RefusesRequestsItCannotReadBeforeAnyWork) {
  struct Case {
    std::string args;
    std::string reason;
  };
  // A missing operation is reported before any other key is looked at. A field the operation does
  // not allow is refused with a message naming the fields it does accept.
  const Case cases[] = {
      {R"({})", "command studio_cache missing required key request"},
      {R"({"request": null})", "invalid type: null, expected internally tagged enum CacheRequest"},
      {R"({"request": true})", "invalid type: boolean `true`, expected internally tagged enum CacheRequest"},
      {R"({"request": 7})", "invalid type: integer `7`, expected internally tagged enum CacheRequest"},
      {R"({"request": "get"})", "invalid type: string \"get\", expected internally tagged enum CacheRequest"},
      {R"({"request": {"key": "a"}})", "missing field `operation`"},
      {R"({"request": {"operation": 1}})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"request": {"operation": "Get", "key": "a"}})",
       "unknown variant `Get`, expected one of `get`, `set`, `delete`, `keys`, `clear`"},
      {R"({"request": {"operation": "get", "key": "a", "value": 1}})", "unknown field `value`, expected `key`"},
      {R"({"request": {"operation": "delete", "key": "a", "prefix": "x"}})", "unknown field `prefix`, expected `key`"},
      {R"({"request": {"operation": "set", "key": "a", "value": 1, "x": 2}})",
       "unknown field `x`, expected `key` or `value`"},
      {R"({"request": {"operation": "keys", "key": "a"}})", "unknown field `key`, expected `prefix`"},
      {R"({"request": {"operation": "get"}})", "missing field `key`"},
      {R"({"request": {"operation": "delete"}})", "missing field `key`"},
      {R"({"request": {"operation": "set", "value": 1}})", "missing field `key`"},
      {R"({"request": {"operation": "set", "key": "a"}})", "missing field `value`"},
      {R"({"request": {"operation": "get", "key": 5}})", "invalid type: integer `5`, expected a string"},
      {R"({"request": {"operation": "set", "key": null, "value": 1}})", "invalid type: null, expected a string"},
      {R"({"request": {"operation": "keys", "prefix": 1.5}})", "invalid type: floating point `1.5`, expected a string"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.args);
    ASSERT_FALSE(answer) << c.args;
    EXPECT_EQ(answer.error(), c.args == "{}" ? "invalid args `request` for command `studio_cache`: " + c.reason
                                             : invalid_request(c.reason))
        << c.args;
  }
  // Every store operation creates the cache directory, so its absence shows that all these
  // refusals came before the store.
  EXPECT_FALSE(fs::exists(dir.cache())) << "no request reached the store";
}

TEST_F(CacheCommand, AnswersTheOperationsValues) {
  EXPECT_EQ(call(R"({"request": {"operation": "set", "key": "a", "value": {"z": 1, "y": [2]}}})"), Json(nullptr));
  EXPECT_EQ(call(R"({"request": {"operation": "set", "key": "b", "value": null}})"), Json(nullptr));
  // The stored object comes back compact with its members sorted, so z and y swap places.
  EXPECT_EQ(call(R"({"request": {"operation": "get", "key": "a"}})")->dump(), R"({"y":[2],"z":1})");
  // A stored null reads like a missing key, but the key is listed.
  EXPECT_EQ(call(R"({"request": {"operation": "get", "key": "b"}})"), Json(nullptr));
  EXPECT_EQ(call(R"({"request": {"operation": "keys"}})"), Json::array({"a", "b"}));
  EXPECT_EQ(call(R"({"request": {"operation": "keys", "prefix": null}})"), Json::array({"a", "b"}));
  EXPECT_EQ(call(R"({"request": {"operation": "keys", "prefix": "b"}})"), Json::array({"b"}));
  EXPECT_EQ(call(R"({"request": {"operation": "delete", "key": "a"}})"), Json(nullptr));
  // Clear accepts fields it does not use, unlike the other operations, whose unknown fields are
  // refused in the table above.
  EXPECT_EQ(call(R"({"request": {"operation": "clear", "key": "x", "anything": [1]}})"), Json(nullptr));
  EXPECT_EQ(call(R"({"request": {"operation": "keys"}})"), Json::array());
  // The store checks the key limit in bytes, so 121 bytes are one too many.
  auto too_long = call(R"({"request": {"operation": "get", "key": ")" + std::string(121, 'k') + R"("}})");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "Cache key exceeds 120 bytes.");
}

TEST_F(CacheCommand, APoisonedLockAnswersUnavailableFromThenOn) {
  ASSERT_EQ(call(R"({"request": {"operation": "set", "key": "a", "value": 1}})"), Json(nullptr));

  // An operation that dies while it holds the lock.
  class ThrowingOps : public FileOps {
    // Throwing, rather than returning an error, unwinds the worker while it holds the lock, and
    // that poisons the lock.
    ssize_t write(int, const void*, std::size_t) override { throw std::runtime_error("died mid-write"); }
  } throwing;
  cache::CacheSeams seams;
  seams.ops = &throwing;
  auto promise = std::make_shared<std::promise<Answer>>();
  auto died = promise->get_future();
  // This call's arguments are never read; it only carries the Reply whose fallback message answers
  // a worker that throws.
  CommandCall dying("studio_cache", Json::object(), app,
                    Reply([promise](Answer a) { promise->set_value(std::move(a)); }, "Local cache worker failed."));
  // The worker is given the throwing seams directly, without going through request reading.
  run_worker(dying, [this, &seams]() -> Answer { return cache::cache_worker(state, cache::Set{"a", 2}, seams); });
  auto answer = died.get();
  ASSERT_FALSE(answer);
  // When the worker throws, the answer is the Reply's fallback text.
  EXPECT_EQ(answer.error(), "Local cache worker failed.");

  // Once the lock is poisoned, reads, listings and clear all answer kUnavailable.
  for (const char* request : {R"({"request": {"operation": "get", "key": "a"}})",
                              R"({"request": {"operation": "keys"}})", R"({"request": {"operation": "clear"}})"}) {
    auto answer = call(request);
    ASSERT_FALSE(answer) << request;
    EXPECT_EQ(answer.error(), kUnavailable) << request;
  }
  // 61.json holds key "a", so its survival shows that the refused clear removed nothing.
  EXPECT_TRUE(fs::exists(dir.cache() / "61.json")) << "the refused clear performed nothing";
}

TEST_F(CacheCommand, ALockPoisonedElsewhereRefusesWithoutTouchingTheDisk) {
  // Poisoning the lock before any operation means the store never runs, so the cache directory is
  // never created.
  state->path.poison();
  auto answer = call(R"({"request": {"operation": "keys"}})");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kUnavailable);
  EXPECT_FALSE(fs::exists(dir.cache()));
}

TEST_F(CacheCommand, ConcurrentWritersOfDistinctKeysAllSucceed) {
  // Eight calls run on their own threads. Distinct keys mean distinct files, and every set must
  // succeed.
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < 8; ++i) {
    answers.push_back(std::async(std::launch::async, [this, i] {
      return call(R"({"request": {"operation": "set", "key": "k)" + std::to_string(i) + R"(", "value": )" +
                  std::to_string(i) + "}}");
    }));
  }
  for (auto& answer : answers) EXPECT_EQ(answer.get(), Json(nullptr));
  // The listing is sorted, so its order does not depend on which writer finished first.
  EXPECT_EQ(call(R"({"request": {"operation": "keys", "prefix": "k"}})"),
            Json::array({"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7"}));
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(call(R"({"request": {"operation": "get", "key": "k)" + std::to_string(i) + R"("}})"), Json(i));
  }
}
