// Changes taken into the engine: served at once, taken in again over the tree of a refresh that
// was listing meanwhile, and folded into a new tree past the bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "core/engine.h"
#include "core/index/indexer.h"
#include "support/blocking_lister.h"

namespace tarnwick::core {
namespace {

using tarnwick::testing::BlockingLister;

constexpr const char* kTime = "2024-01-01T00:00:00.000Z";

// Keeps the folder's own order, so the comparisons below check the order of the names as well as
// the set.
std::vector<std::string> fileNames(const Folder& folder) {
  std::vector<std::string> names;
  for (size_t i = 0; i < folder.FileCount(); ++i) names.emplace_back(folder.FileName(i));
  return names;
}

TEST(EngineChangesTest, ARefreshListingMeanwhileRollsNothingBack) {
  config::Config cfg;
  auto lister = std::make_shared<BlockingLister>();
  IndexEngine engine(lister, cfg);
  // The skipped change is dropped, not kept for later: "x" is absent from the folder "a" in the
  // checks after the first refresh.
  EXPECT_EQ(engine.TakeChanges(std::vector<KeyState>{{"a/x", FileInfo{"a/x", 1, kTime}}}),
            std::vector<ChangeResult>{ChangeResult::kSkipped})
      << "nothing to change before a first tree";
  // Handed over before Refresh is called, because that call runs on this thread and nobody else
  // could release the listing.
  lister->Release(std::vector<FileInfo>{{"a/old.txt", 1, kTime}, {"a/gone.txt", 2, kTime}});
  ASSERT_TRUE(engine.Refresh(utils::Context()).ok());

  // A refresh starts listing; changes come while it lists; its listing had passed them.
  auto refresh = std::async(std::launch::async, [&] { return engine.Refresh(utils::Context()); });
  // Waits until the second listing is under way. Without this the changes could arrive before the
  // refresh began, and its listing would then rightly replace them.
  ASSERT_TRUE(lister->WaitStarted(2));
  const std::vector<KeyState> states = {{"a/new.txt", FileInfo{"a/new.txt", 3, kTime}},
                                        {"a/gone.txt", std::nullopt}};
  // One result per state, in the order given: the object that is new counts as added, the one with
  // no value as removed.
  EXPECT_EQ(engine.TakeChanges(states),
            (std::vector<ChangeResult>{ChangeResult::kAdded, ChangeResult::kRemoved}));
  EXPECT_EQ(fileNames(*engine.GetFolder(std::vector<std::string>{"a"})),
            (std::vector<std::string>{"new.txt", "old.txt"}));
  // This listing is out of date on purpose: it still has gone.txt and lacks new.txt. Taken alone
  // it would give gone.txt and old.txt, so the check below passes only if both changes are applied
  // again on top of it.
  lister->Release(std::vector<FileInfo>{{"a/gone.txt", 2, kTime}, {"a/old.txt", 1, kTime}});
  ASSERT_TRUE(refresh.get().ok());
  EXPECT_EQ(fileNames(*engine.GetFolder(std::vector<std::string>{"a"})),
            (std::vector<std::string>{"new.txt", "old.txt"}))
      << "the refresh's tree takes the changes made while it listed";

  // The next refresh began after them: its listing is the truth.
  auto next = std::async(std::launch::async, [&] { return engine.Refresh(utils::Context()); });
  // The third listing starts after the changes, so new.txt, missing from it, must disappear.
  ASSERT_TRUE(lister->WaitStarted(3));
  lister->Release(std::vector<FileInfo>{{"a/old.txt", 1, kTime}});
  ASSERT_TRUE(next.get().ok());
  EXPECT_EQ(fileNames(*engine.GetFolder(std::vector<std::string>{"a"})),
            std::vector<std::string>{"old.txt"});
  // Nothing is left to lay over the tree once a later listing has covered the changes.
  EXPECT_EQ(engine.CurrentIndex().changes, nullptr);
}

TEST(EngineChangesTest, ManyChangesAreFoldedIntoANewTree) {
  config::Config cfg;
  cfg.Prefix = "p/";
  auto lister = std::make_shared<BlockingLister>();
  IndexEngine engine(lister, cfg);
  lister->Release(std::vector<FileInfo>{{"p/keep.txt", 1, kTime}, {"p/z/drop.txt", 2, kTime}});
  ASSERT_TRUE(engine.Refresh(utils::Context()).ok());
  const auto listed = engine.CurrentTree();
  std::vector<KeyState> states;
  std::vector<FileInfo> want = {{"p/keep.txt", 1, kTime}};
  // The bound is included, so this makes kFoldChangesAt + 1 additions, and the removal below adds
  // one more state. The running number in the file name keeps the keys distinct, while the
  // remainder spreads them over folders: f5 and f102 both land in d5.
  for (size_t i = 0; i <= IndexEngine::kFoldChangesAt; ++i) {
    const std::string key = "p/d" + std::to_string(i % 97) + "/f" + std::to_string(i);
    states.push_back({key, FileInfo{key, static_cast<int64_t>(i), kTime}});
    want.push_back(states.back().object.value());
  }
  states.push_back({"p/z/drop.txt", std::nullopt});
  engine.TakeChanges(states);
  const ServedIndex served = engine.CurrentIndex();
  EXPECT_NE(served.tree, listed) << "folded into a new tree";
  EXPECT_EQ(served.changes, nullptr);
  // The keys were made in number order, but by bytes "p/d10/" comes before "p/d2/". Sorting gives
  // BuildTree the order in which a bucket lists its keys.
  std::sort(want.begin(), want.end(),
            [](const FileInfo& a, const FileInfo& b) { return a.Key < b.Key; });
  const auto expected = BuildTree(want, "p/");
  EXPECT_EQ(served.tree->TotalFiles(), expected->TotalFiles());
  EXPECT_EQ(served.tree->TotalFileBytes(), expected->TotalFileBytes());
  EXPECT_EQ(served.tree->TotalDirectories(), expected->TotalDirectories());
  // drop.txt was the sole file below z, so its removal must take the folder away too.
  EXPECT_FALSE(served.tree->Root().FindDirectory("z"));
  const IndexNode got = *served.tree->Root().FindDirectory("d5");
  const IndexNode wanted = *expected->Root().FindDirectory("d5");
  // Equal counts are required first, as the loop reads both nodes by the same index.
  ASSERT_EQ(got.FileCount(), wanted.FileCount());
  for (size_t i = 0; i < got.FileCount(); ++i) EXPECT_EQ(got.File(i).Key, wanted.File(i).Key);
}

}  // namespace
}  // namespace tarnwick::core
