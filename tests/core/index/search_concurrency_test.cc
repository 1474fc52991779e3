// Searches of one tree run side by side.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/index/indexer.h"
#include "core/index/search.h"
#include "plain_search.h"

namespace tarnwick::core {
namespace {

using tarnwick::testing::plainScan;

// The first search of a tree makes its name signatures; searches that start together all wait for
// them and agree with a later one.
TEST(SearchTest, FirstSearchesOfATreeMayRunTogether) {
  std::vector<FileInfo> files;
  for (int i = 0; i < 20000; ++i) {
    files.push_back({"d" + std::to_string(i % 50) + "/Name-" + std::to_string(i), i, "t"});
  }
  auto tree = BuildTree(std::move(files), "");
  std::vector<size_t> totals(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < totals.size(); ++t) {
    threads.emplace_back([&, t] { totals[t] = SearchBelow(tree->Root(), "name-1", 0, 10).total; });
  }
  for (auto& thread : threads) thread.join();
  const size_t want = plainScan(tree->Root(), "name-1").size();
  EXPECT_EQ(totals, std::vector<size_t>(4, want));
  EXPECT_GT(want, 0u);
}

}  // namespace
}  // namespace tarnwick::core
