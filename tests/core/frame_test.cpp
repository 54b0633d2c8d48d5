/*
 * Tests the command frame the handlers share: a CommandCall carries parsed arguments and a Reply,
 * the handler answers through that Reply, and run_worker moves the work off the calling thread.
 * Recorded counts every answer and keeps only the first in a promise, so each test can wait for
 * the answer and then check that it came exactly once. fake_command keeps the usual handler order:
 * read the argument, claim a busy flag, then give run_worker a worker that owns the claim.
 */
#include <gtest/gtest.h>

#include <latch>
#include <stdexcept>

#include "common/blocking_pool.hpp"
#include "common/request_reader.hpp"
#include "common/scope_exit.hpp"
#include "core_fixture.hpp"
#include "lib/frame/command_frame.hpp"

using namespace halvane_lib;
using namespace halvane_test;

namespace {

struct Recorded {
  std::promise<Answer> promise;
  std::atomic<int> count{0};
};

CommandCall fake_call(std::shared_ptr<App> app, const std::string& args, std::shared_ptr<Recorded> out) {
  return CommandCall("studio_fake", *parse_json_strict(args), std::move(app),
                     Reply(
                         [out](Answer a) {
                           // Only the first answer fulfils the promise, since a second set_value
                           // on a std::promise throws; later answers still raise count, so the
                           // tests can check that exactly one was given.
                           if (out->count.fetch_add(1) == 0) out->promise.set_value(std::move(a));
                         },
                         "Fake worker failed."));
}

// A command in the usual shape: read `request`, claim a one-at-a-time flag, run one worker.
void fake_command(CommandCall call, std::atomic<bool>& busy, std::function<Answer()> worker) {
  auto request = page_argument(call, "request", reader::as_string);
  if (!request) return call.answer(fail(request.error()));
  if (!OnceAtATime::try_set(busy)) return call.answer(fail("Another fake job is running."));
  // The claim is shared into the worker lambda, so the flag stays set until that lambda is
  // destroyed, whether the worker returns or throws.
  auto claim = std::make_shared<OnceAtATime::Claim>(&busy);
  run_worker(call, [claim, worker] { return worker(); });
}

}  // namespace

TEST(CommandFrame, AThrowingWorkerAnswersTheFixedTextAndReleasesItsFlag) {
  auto app = make_app();
  std::atomic<bool> busy{false};
  auto out = std::make_shared<Recorded>();
  fake_command(fake_call(app, R"({"request":"go"})", out), busy,
               []() -> Answer { throw std::runtime_error("worker died"); });
  auto answer = out->promise.get_future().get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Fake worker failed.");
  // The flag is released when the worker's copy of the claim goes away, which may come after the
  // answer, so this polls for up to 100 × 5 ms = 500 ms before checking it.
  for (int i = 0; i < 100 && busy.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(busy.load());

  // A second call on the same flag must be accepted, which shows the throw left no claim behind.
  auto again = std::make_shared<Recorded>();
  fake_command(fake_call(app, R"({"request":"go"})", again), busy, []() -> Answer { return Json(1); });
  EXPECT_EQ(*again->promise.get_future().get(), Json(1));
}

TEST(CommandFrame, AHandlerThatFailsEarlyStillAnswersExactlyOnce) {
  auto app = make_app();
  std::atomic<bool> busy{false};
  auto out = std::make_shared<Recorded>();
  // `{}` has no `request` member, so fake_command answers before claiming the flag and the worker
  // never runs.
  fake_command(fake_call(app, R"({})", out), busy, []() -> Answer { return Json(1); });
  auto answer = out->promise.get_future().get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "invalid args `request` for command `studio_fake`: command studio_fake missing required key request");
  // A count of 1 shows the early answer used up the Reply, so its fallback text was not sent as
  // well.
  EXPECT_EQ(out->count.load(), 1);
  EXPECT_FALSE(busy.load());
}

TEST(CommandFrame, AReplyDroppedUnansweredAnswersTheFixedText) {
  auto app = make_app();
  // The call in the next block goes out of scope unanswered, and its Reply then answers with the
  // fallback text by itself.
  auto out = std::make_shared<Recorded>();
  { auto dropped = fake_call(app, "{}", out); }
  auto answer = out->promise.get_future().get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Fake worker failed.");
  EXPECT_EQ(out->count.load(), 1);
}

TEST(CommandFrame, TwoCallsOfOneCommandAreInFlightAtOnce) {
  auto app = make_app();
  // Each call gets its own flag, so neither is refused as busy and only the frame's scheduling is
  // tested.
  std::atomic<bool> unused_a{false}, unused_b{false};
  // The latch needs both workers to arrive; if run_worker ran them one after the other, the first
  // would wait forever and the 30 s waits below would fail.
  std::latch both_running(2);
  auto first = std::make_shared<Recorded>();
  auto second = std::make_shared<Recorded>();
  auto worker = [&]() -> Answer {
    both_running.arrive_and_wait();  // only returns once the other call's worker runs too
    return Json(true);
  };
  fake_command(fake_call(app, R"({"request":"a"})", first), unused_a, worker);
  fake_command(fake_call(app, R"({"request":"b"})", second), unused_b, worker);
  auto a = first->promise.get_future();
  auto b = second->promise.get_future();
  ASSERT_EQ(a.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(b.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
}

TEST(CommandFrame, AQuickCallIsAnsweredWhileFourLongTasksBlockThePool) {
  auto app = make_app();
  std::latch release(1);
  std::latch started(4);
  for (int i = 0; i < 4; ++i) {
    // Each task holds its pool thread until release is counted down, which happens only after both
    // answers have been taken.
    blocking_pool().submit([&] {
      started.count_down();
      release.wait();
    });
  }
  // Wait until all four tasks are running, so the pool is occupied before the calls are made.
  started.wait();
  auto pending = call(app, "studio_recording_status", "{}");
  auto quick = answer_of(pending);
  auto c = call(app, "studio_cache", R"({"request":5})");
  auto async_answer = answer_of(c);
  // Release only now, so neither answer can have come from a freed pool thread.
  release.count_down();
  EXPECT_TRUE(quick);
  // Refused or not, the asynchronous command answered without waiting for a pool thread to come free.
  EXPECT_TRUE(async_answer || async_answer.error() != "no answer within 30 s");
}
