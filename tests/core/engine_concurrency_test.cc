// The engine read by several threads while others refresh it, over the COS emulator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/engine.h"
#include "support/cos_emulator.h"
#include "support/fd_capture.h"

namespace tarnwick::core {
namespace {

using testing::CosEmulator;
using testing::EmulatorObject;
using Names = std::vector<std::string>;

// Readers walk the tree while refreshes swap it; a reader's tree stays alive and unchanged.
TEST(IndexEngineConcurrency, ReadersAndRefreshesOverlap) {
  // 3000 = 7 * 428 + 4, so dir0 to dir3 hold 429 files and dir4 to dir6 hold 428.
  std::vector<EmulatorObject> objects;
  for (int i = 0; i < 3000; ++i) {
    objects.push_back({"dir" + std::to_string(i % 7) + "/f" + std::to_string(i), i});
  }
  CosEmulator emulator(objects);
  const config::Config cfg = emulator.Config();
  auto made = NewIndexEngine(cfg);
  ASSERT_TRUE(made.ok()) << made.error().message();
  std::unique_ptr<IndexEngine> engine = std::move(made).value();
  testing::FdCapture quiet(STDOUT_FILENO);
  ASSERT_TRUE(engine->Refresh(utils::Context::WithTimeout(std::chrono::seconds(20))).ok());
  // Taken before the threads start and kept to the end, to show that a folder keeps its own tree
  // readable after the engine has moved on.
  auto held = engine->GetFolder(Names{"dir3"});
  ASSERT_TRUE(held);

  std::atomic<bool> stop{false};
  std::atomic<long> reads{0}, bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        // The shared counter merely picks a folder. Two readers may see the same value and look up
        // the same one, which does no harm.
        auto dir = engine->GetFolder(Names{"dir" + std::to_string(reads % 7)});
        // 428 is the size of the smallest folder, so a lower count would mean a tree seen half
        // built.
        if (!dir || dir->FileCount() < 428) ++bad;
        ++reads;
      }
    });
  }
  std::vector<std::thread> refreshers;
  std::atomic<int> failures{0};
  for (int w = 0; w < 2; ++w) {
    refreshers.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        if (!engine->Refresh(utils::Context::WithTimeout(std::chrono::seconds(20))).ok())
          ++failures;
      }
    });
  }
  // The refreshers are joined while the readers still run, so reads overlap with all six
  // refreshes. Joining the readers before setting the flag would hang, since they leave their loop
  // on that flag alone.
  for (auto& t : refreshers) t.join();
  stop = true;
  for (auto& t : readers) t.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(bad.load(), 0);
  // Guards against a pass in which no lookup took place.
  EXPECT_GT(reads.load(), 0);
  EXPECT_NE(engine->CurrentTree(), held->Index().tree) << "the held tree was replaced";
  EXPECT_EQ(held->Name(), "dir3");
  EXPECT_EQ(held->FileCount(), 429u);  // still readable after the swaps
}

}  // namespace
}  // namespace tarnwick::core
