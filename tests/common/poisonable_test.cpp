/*
 * Tests that a Poisonable value becomes poisoned for good when an exception leaves the scope of a
 * held guard. A normal release keeps it usable, and a guard taken during unrelated stack unwinding
 * does not poison it.
 */
#include "common/poisonable.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using halvane_lib::Poisonable;

TEST(Poisonable, AHolderThatThrowsLeavesTheLockPoisonedForGood) {
  Poisonable<int> value(1);
  try {
    auto guard = value.lock();
    ASSERT_TRUE(guard);
    **guard = 2;
    // The exception unwinds through the live guard, and that is what poisons the value.
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(value.is_poisoned());
  auto again = value.lock();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "poisoned");
  // A later lock is refused again, so poisoning does not clear after one refusal.
  EXPECT_FALSE(value.lock());
}

TEST(Poisonable, ANormalReleaseKeepsTheLockUsable) {
  Poisonable<int> value(1);
  { **value.lock() = 5; }
  auto guard = value.lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ(**guard, 5);
}

TEST(Poisonable, ALockTakenDuringAnUnrelatedUnwindIsNotPoisoned) {
  Poisonable<int> value(1);
  struct Cleanup {
    Poisonable<int>* value;
    // This guard is both taken and released while another exception is already unwinding, and that
    // must not count as a failed holder.
    ~Cleanup() { auto guard = value->lock(); }
  };
  try {
    Cleanup cleanup{&value};
    throw std::runtime_error("elsewhere");
  } catch (...) {
  }
  EXPECT_FALSE(value.is_poisoned());
}
