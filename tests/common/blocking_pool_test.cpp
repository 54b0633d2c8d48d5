/*
 * Tests the blocking pool's three promises. A fifth task still runs while four others block, so
 * the pool is not capped at four threads. A task that throws hands its completion callback an
 * empty optional and leaves the pool usable. Threads that stay idle past the pool's timeout exit,
 * so the thread count falls to zero.
 */
#include "common/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <stdexcept>

using halvane_lib::BlockingPool;

TEST(BlockingPool, AQuickTaskRunsWhileFourLongOnesBlock) {
  BlockingPool pool;
  std::latch release(1);
  std::latch started(4);
  for (int i = 0; i < 4; ++i) {
    pool.submit([&] {
      started.count_down();
      release.wait();
    });
  }
  // Waiting here means the quick task is submitted only once all four long tasks occupy a thread.
  started.wait();
  std::promise<int> quick;
  pool.submit([&] { quick.set_value(42); });
  auto answer = quick.get_future();
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(answer.get(), 42);
  // The blocked tasks are released before shutdown, so shutdown does not wait on tasks that never
  // finish.
  release.count_down();
  pool.shutdown();
}

TEST(BlockingPool, AThrowingTaskReportsNoValueAndThePoolGoesOn) {
  BlockingPool pool;
  std::promise<bool> failed;
  pool.run([]() -> int { throw std::runtime_error("worker died"); },
           [&](std::optional<int> value) { failed.set_value(!value.has_value()); });
  EXPECT_TRUE(failed.get_future().get());
  std::promise<int> next;
  pool.run([] { return 7; }, [&](std::optional<int> value) { next.set_value(value.value_or(-1)); });
  EXPECT_EQ(next.get_future().get(), 7);
  pool.shutdown();
}

TEST(BlockingPool, IdleThreadsRetire) {
  BlockingPool pool(std::chrono::milliseconds(20));
  std::promise<void> done;
  pool.submit([&] { done.set_value(); });
  done.get_future().wait();
  // Polls for up to 500 × 10 ms, five seconds, for the 20 ms idle timeout to retire the worker.
  for (int i = 0; i < 500 && pool.thread_count() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(pool.thread_count(), 0u);
}
