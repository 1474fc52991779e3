// The figures this process reads about itself, against what the test itself knows: when it began
// and how much memory it has just touched.
#include "utils/process_figures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>

namespace tarnwick::utils {
namespace {

// Taken while the test program starts, before main: the process began no later than this.
const double kBeforeMain =
    std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

TEST(ProcessFiguresTest, StartTimeIsWhenThisProgramBeganAndStaysPut) {
  const ProcessFigures first = ReadProcessFigures();
  // The boot time is counted in whole seconds, so the start may seem up to a second late.
  EXPECT_LE(first.start_time_seconds, kBeforeMain + 1.0);
  EXPECT_GE(first.start_time_seconds, kBeforeMain - 600.0);
  EXPECT_EQ(ReadProcessFigures().start_time_seconds, first.start_time_seconds);
}

TEST(ProcessFiguresTest, ResidentMemoryGrowsWithMemoryTouched) {
  const double before = ReadProcessFigures().resident_memory_bytes;
  EXPECT_GT(before, 0);
  constexpr size_t kTouched = 64 << 20;
  auto block = std::make_unique<char[]>(kTouched);
  std::memset(block.get(), 1, kTouched);
  const double after = ReadProcessFigures().resident_memory_bytes;
  EXPECT_GE(after - before, kTouched / 2.0) << before << " then " << after;
  EXPECT_EQ(block[kTouched - 1], 1);
}

}  // namespace
}  // namespace tarnwick::utils
