// The clock seam: the steady clock waits for real time; the manual clock of the tests wakes its
// waiters only when a test moves it to their time. Threads meet in every test; they also run
// under ThreadSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "support/manual_clock.h"
#include "utils/clock.h"

namespace tarnwick::utils {
namespace {

using std::chrono::milliseconds;
using tarnwick::testing::ManualClock;

// Waits on `clock` as the scheduler does: until the time comes or `woken` is set.
bool waitForTime(const Clock& clock, Clock::time_point until, std::mutex& mu,
                 std::condition_variable& cv, const bool& woken) {
  std::unique_lock lock(mu);
  while (!woken && clock.Now() < until) clock.WaitUntil(cv, lock, until);
  return woken;
}

TEST(SteadyClockConcurrencyTest, WaitsAndSleepsLastUntilTheirTime) {
  const Clock& clock = SteadyClock();
  std::mutex mu;
  std::condition_variable cv;
  const bool woken = false;
  const auto start = clock.Now();
  EXPECT_FALSE(waitForTime(clock, start + milliseconds(20), mu, cv, woken));
  EXPECT_GE(clock.Now(), start + milliseconds(20));
  clock.SleepUntil(start + milliseconds(40));
  EXPECT_GE(clock.Now(), start + milliseconds(40));
}

TEST(ManualClockConcurrencyTest, WaitersWakeWhenTheClockReachesTheirTime) {
  ManualClock clock;
  const auto start = clock.Now();
  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;
  auto waiter = std::async(std::launch::async, [&] {
    return waitForTime(clock, start + milliseconds(1000), mu, cv, woken);
  });
  auto sleeper = std::async(std::launch::async, [&] {
    clock.SleepUntil(start + milliseconds(1000));
    return clock.Now();
  });

  ASSERT_TRUE(clock.WaitForWaiters(2));
  clock.Advance(milliseconds(999));  // short of their time: both wait on
  EXPECT_EQ(waiter.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(sleeper.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(clock.Now(), start + milliseconds(999));

  clock.Advance(milliseconds(1));
  EXPECT_FALSE(waiter.get());
  EXPECT_EQ(sleeper.get(), start + milliseconds(1000));
  EXPECT_FALSE(clock.WaitForWaiters(1, milliseconds(0)));
}

TEST(ManualClockConcurrencyTest, AWaiterIsWokenByItsConditionVariableToo) {
  ManualClock clock;
  std::mutex mu;
  std::condition_variable cv;
  bool woken = false;
  auto waiter = std::async(std::launch::async, [&] {
    return waitForTime(clock, clock.Now() + std::chrono::hours(1), mu, cv, woken);
  });
  ASSERT_TRUE(clock.WaitForWaiters(1));
  {
    std::lock_guard lock(mu);
    woken = true;
  }
  cv.notify_all();
  EXPECT_TRUE(waiter.get());
}

}  // namespace
}  // namespace tarnwick::utils
