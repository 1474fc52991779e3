// The tries for a first tree: their pauses and the Retry-After they announce. The server whose
// bucket does not answer at first is tested in first_tree_retry_concurrency_test.cc.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <optional>

#include "core/refresh_scheduler.h"

namespace tarnwick::webserver {
namespace {

using core::RetryDelay;
using core::RetryProgress;

TEST(FirstTreeRetryTest, PausesDoubleFromOneSecondUpToAMinute) {
  const struct {
    int failures;
    long long want;
  } cases[] = {{0, 1},  {1, 1},  {2, 2},  {3, 4},    {4, 8},       {5, 16},
               {6, 32}, {7, 60}, {8, 60}, {100, 60}, {INT_MAX, 60}};
  for (const auto& c : cases) EXPECT_EQ(RetryDelay(c.failures).count(), c.want) << c.failures;
}

TEST(FirstTreeRetryTest, RetryAfterIsTheWholeSecondsToTheNextTryAndAtLeastOne) {
  using std::chrono::milliseconds;
  const auto now = std::chrono::steady_clock::now();
  const struct {
    const char* name;
    std::optional<milliseconds> in;  // when the next try starts; none: a try is running
    long long want;
  } cases[] = {
      {"running", std::nullopt, 1},        {"past", milliseconds(-1000), 1},
      {"soon", milliseconds(200), 1},      {"in 1 s", milliseconds(1000), 1},
      {"in 3.5 s", milliseconds(3500), 4}, {"in a minute", milliseconds(60000), 60},
  };
  for (const auto& c : cases) {
    RetryProgress progress;
    progress.retrying = true;
    if (c.in) progress.next_try = now + *c.in;
    EXPECT_EQ(progress.RetryAfter(now).count(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tarnwick::webserver
