/*
 * Checks the clock that gives each index tree one time, set by the first Stamp or TimeOf that
 * names it and kept from then on.
 */
#include "site/tree_clock.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/index/indexer.h"

namespace tarnwick::site {
namespace {

using namespace std::chrono_literals;

// Each call builds a new tree with equal contents, so the clock can tell two of them apart only by
// identity.
std::shared_ptr<const core::IndexTree> tree() {
  return core::BuildTree({{"a/b.txt", 1, "2024-01-01T00:00:00Z"}}, "");
}

TEST(TreeClockTest, FirstStampStays) {
  TreeClock clock;
  const TreeClock::TimePoint t0{1000s};
  auto a = tree();
  auto b = tree();
  clock.Stamp(a, t0);
  clock.Stamp(a, t0 + 5s);  // a later stamp of the same tree does not move it
  EXPECT_EQ(clock.TimeOf(a, t0 + 9s), t0);
  EXPECT_EQ(clock.TimeOf(b, t0 + 7s), t0 + 7s) << "an unstamped tree is stamped when asked";
  EXPECT_EQ(clock.TimeOf(b, t0 + 8s), t0 + 7s);
  EXPECT_EQ(clock.TimeOf(a, t0 + 9s), t0) << "the previous tree keeps its own time";
}

TEST(TreeClockTest, FreedTreeIsNeverConfusedWithANewOne) {
  TreeClock clock;
  const TreeClock::TimePoint t0{1000s};
  for (int i = 0; i < 20; ++i) {
    // Each tree is freed at the end of its pass, and the next may get the same address; a stamp
    // left behind would then answer with an earlier second.
    auto t = tree();
    EXPECT_EQ(clock.TimeOf(t, t0 + std::chrono::seconds(i)), t0 + std::chrono::seconds(i)) << i;
  }
}

}  // namespace
}  // namespace tarnwick::site
