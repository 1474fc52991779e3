// The figures this process reads about itself, against what the test itself knows: when it began
// and how much memory it has just touched.
#include "utils/process_figures.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "utils/unique_fd.h"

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

TEST(ProcessFiguresTest, OpenFilesCountTheDescriptorsHeld) {
  const double before = ReadProcessFigures().open_files;
  EXPECT_GE(before, 3);  // standard input, output and error at least
  std::vector<UniqueFd> held;
  for (int i = 0; i < 5; ++i) held.emplace_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(ReadProcessFigures().open_files, before + 5);
  held.clear();
  EXPECT_EQ(ReadProcessFigures().open_files, before);
}

TEST(ProcessFiguresTest, CpuTimeGrowsWithWorkDone) {
  const double before = ReadProcessFigures().cpu_seconds;
  volatile uint64_t sink = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ReadProcessFigures().cpu_seconds < before + 0.05 &&
         std::chrono::steady_clock::now() < until) {
    for (int i = 0; i < 1'000'000; ++i) sink = sink + i;
  }
  EXPECT_GE(ReadProcessFigures().cpu_seconds, before + 0.05);
}

}  // namespace
}  // namespace tarnwick::utils
