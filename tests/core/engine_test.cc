/*
 * Drives IndexEngine through whole refreshes and checks what it serves afterwards. Most tests list
 * from the COS emulator over a real client, and one feeds pages through a BlockingLister to fail a
 * listing midway. Refresh lists the bucket, builds a new tree and puts it in place of the old one;
 * GetFolder then looks up paths in the current tree and finds nothing before the first success. A
 * failed refresh must leave the earlier tree in service, which the tests check by comparing the
 * tree itself and not just its content. Refresh reports to standard output, so the tests capture
 * that stream, either to read the messages or to keep the test output quiet.
 */
#include "core/engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/blocking_lister.h"
#include "support/cos_emulator.h"
#include "support/fd_capture.h"

namespace tarnwick::core {
namespace {

using testing::CosEmulator;
using testing::EmulatorObject;
using Names = std::vector<std::string>;

const std::vector<EmulatorObject> kObjects = {
    {"photos/2023/a.jpg", 10}, {"photos/2023/b.jpg", 20}, {"photos/readme.txt", 5},
    {"photos/empty/", 0},      {"docs/guide.pdf", 7},
};

// Uses EXPECT because ASSERT returns without a value and so does not compile in a function that
// returns one.
std::unique_ptr<IndexEngine> newEngine(const config::Config& cfg) {
  auto engine = NewIndexEngine(cfg);
  EXPECT_TRUE(engine.ok()) << engine.error().message();
  return std::move(engine).value();
}

TEST(IndexEngineTest, LooksUpDirectoriesOfTheCurrentTree) {
  CosEmulator emulator(kObjects);
  config::Config cfg = emulator.Config();
  // Narrows the listing to the four keys below photos/. The folder key "photos/empty/" is not
  // counted, which gives the 3 files expected in the log.
  cfg.Prefix = "photos/";
  auto engine = newEngine(cfg);
  EXPECT_FALSE(engine->GetFolder({})) << "no tree before the first refresh";
  EXPECT_FALSE(engine->HasIndex());

  // Must stand before the refresh, whose messages are checked below.
  testing::FdCapture log(STDOUT_FILENO);
  ASSERT_TRUE(engine->Refresh(utils::Context::WithTimeout(std::chrono::seconds(10))).ok());
  EXPECT_NE(
      log.Text().find("开始刷新索引数据，存储桶: examplebucket-1250000000, 区域: ap-guangzhou"),
      std::string::npos);
  EXPECT_NE(log.Text().find("共获取到 3 个文件"), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find("索引刷新完成，记录已更新"), std::string::npos);

  auto root = engine->GetFolder({});
  ASSERT_TRUE(root);
  EXPECT_EQ(root->DirectoryCount(), 1u);  // 2023; the folder key "empty/" is no file
  EXPECT_EQ(root->FileName(0), "readme.txt");
  // Lookup paths start below the prefix, so it is "2023" and not "photos", yet the file's Key
  // further down is still the full object key.
  auto year = engine->GetFolder(Names{"2023"});
  ASSERT_TRUE(year);
  EXPECT_EQ(year->FileCount(), 2u);
  EXPECT_EQ(year->File(0).Key, "photos/2023/a.jpg");
  EXPECT_FALSE(engine->GetFolder(Names{"readme.txt"})) << "a file is not a directory";
  EXPECT_FALSE(engine->GetFolder(Names{"readme.txt", "x"}));
  EXPECT_FALSE(engine->GetFolder(Names{"2023 "})) << "names are exact";
  EXPECT_FALSE(engine->GetFolder(Names{"docs"})) << "outside the prefix";
}

TEST(IndexEngineTest, EmptyBucketGivesAnEmptyRoot) {
  CosEmulator emulator({});
  const config::Config cfg = emulator.Config();
  auto engine = newEngine(cfg);
  testing::FdCapture quiet(STDOUT_FILENO);
  ASSERT_TRUE(engine->Refresh(utils::Context::WithTimeout(std::chrono::seconds(10))).ok());
  auto root = engine->GetFolder({});
  // An empty bucket is a successful refresh: there is a root with nothing in it, unlike the
  // missing root before a first refresh.
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->Empty());
}

TEST(IndexEngineTest, FailedRefreshKeepsTheTreeInService) {
  // The second listing request is refused; 403 is never retried.
  CosEmulator emulator(kObjects, {"--fail-page", "2", "--fail-status", "403"});
  const config::Config cfg = emulator.Config();
  auto engine = newEngine(cfg);
  testing::FdCapture quiet(STDOUT_FILENO);
  ASSERT_TRUE(engine->Refresh(utils::Context::WithTimeout(std::chrono::seconds(10))).ok());
  auto before = engine->GetFolder(Names{"photos", "2023"});
  ASSERT_TRUE(before);

  Status failed = engine->Refresh(utils::Context::WithTimeout(std::chrono::seconds(10)));
  ASSERT_FALSE(failed.ok());
  // Searching backwards from position 0 can match only at the start, so this tests that the
  // message begins with the prefix.
  EXPECT_EQ(failed.error().message().rfind("列出文件失败: ", 0), 0u) << failed.error().message();
  EXPECT_NE(failed.error().message().find("403"), std::string::npos) << failed.error().message();
  auto after = engine->GetFolder(Names{"photos", "2023"});
  ASSERT_TRUE(after);
  // The same tree object must still be served, not an equal one built again.
  EXPECT_EQ(after->Index().tree, before->Index().tree);
}

// Pages are folded into the new tree as they arrive; a listing that fails after some were folded
// in drops that part of a tree, leaves the earlier tree in service and is counted as a failure.
TEST(IndexEngineTest, AListingFailingAfterSomePagesKeepsTheTreeInService) {
  auto lister = std::make_shared<testing::BlockingLister>();
  config::Config cfg;
  IndexEngine engine(lister, cfg);
  // The first listing has an empty page in the middle, which must not end it: old/a and old/b both
  // count, giving the 2 files checked below.
  lister->ReleasePages({testing::OneFileListing("old/a"), {}, testing::OneFileListing("old/b")},
                       std::nullopt);
  // Two good pages, then an error. If they leaked into the served tree, a folder "new" would
  // appear and "old" would hold three files.
  lister->ReleasePages({testing::OneFileListing("new/a"), testing::OneFileListing("old/c")},
                       Error("boom"));
  testing::FdCapture log(STDOUT_FILENO);
  ASSERT_TRUE(engine.Refresh(utils::Context::WithTimeout(std::chrono::seconds(10))).ok());
  auto before = engine.GetFolder(Names{"old"});
  ASSERT_TRUE(before);
  EXPECT_EQ(before->FileCount(), 2u);

  Status failed = engine.Refresh(utils::Context::WithTimeout(std::chrono::seconds(10)));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "列出文件失败: boom");
  EXPECT_EQ(engine.CurrentTree(), before->Index().tree);
  EXPECT_FALSE(engine.GetFolder(Names{"new"}));
  auto after = engine.GetFolder(Names{"old"});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->FileCount(), 2u);

  const std::string text = log.Text();
  EXPECT_NE(text.find("共获取到 2 个文件"), std::string::npos) << text;
  // The second search starts one character past the first match, so it finds only a further count
  // line. The check above has already shown that there is a first one.
  EXPECT_EQ(text.find("共获取到", text.find("共获取到") + 1), std::string::npos)
      << "no count for the failed listing: " << text;
  // The earlier success stays counted beside the failure, and the stored error is the wrapped
  // message that Refresh returned.
  RefreshStats stats = engine.Stats();
  EXPECT_EQ(stats.successes, 1u);
  EXPECT_EQ(stats.failures, 1u);
  EXPECT_TRUE(stats.last_failed);
  EXPECT_EQ(stats.last_failure.message(), "列出文件失败: boom");
  EXPECT_TRUE(stats.last_failure_end.has_value());
}

TEST(IndexEngineTest, ClientCreationFailureIsWrapped) {
  config::Config cfg;
  // The space makes the bucket's URL unparsable, so creation fails before any listing. The message
  // carries two prefixes, the client's creation error around the URL error.
  cfg.Bucket = "bad bucket";
  cfg.Region = "ap-beijing";
  auto engine = NewIndexEngine(cfg);
  ASSERT_FALSE(engine.ok());
  EXPECT_EQ(engine.error().message().rfind("创建 COS 客户端失败: 解析存储桶URL失败: ", 0), 0u)
      << engine.error().message();
}

// Readers walk the tree while refreshes swap it; a reader's tree stays alive and unchanged.
TEST(IndexEngineConcurrency, ReadersAndRefreshesOverlap) {
  std::vector<EmulatorObject> objects;
  // The remainder by 7 deals the files out in turn, so folder sizes differ by at most one: 429 for
  // dir0 to dir3 and 428 for the others.
  for (int i = 0; i < 3000; ++i) {
    objects.push_back({"dir" + std::to_string(i % 7) + "/f" + std::to_string(i), i});
  }
  CosEmulator emulator(objects);
  const config::Config cfg = emulator.Config();
  auto engine = newEngine(cfg);
  testing::FdCapture quiet(STDOUT_FILENO);
  ASSERT_TRUE(engine->Refresh(utils::Context::WithTimeout(std::chrono::seconds(20))).ok());
  // Held across all the swaps below; its name and count are read again at the end.
  auto held = engine->GetFolder(Names{"dir3"});
  ASSERT_TRUE(held);

  std::atomic<bool> stop{false};
  std::atomic<long> reads{0}, bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    // The threads use the engine and the counters by reference, so they must be joined before
    // these locals go out of scope.
    readers.emplace_back([&] {
      while (!stop.load()) {
        auto dir = engine->GetFolder(Names{"dir" + std::to_string(reads % 7)});
        // Counted here and checked after the join, so a bad read does not stop the loop. A missing
        // folder counts as bad too, because a tree must be in service throughout the swaps.
        if (!dir || dir->FileCount() < 428) ++bad;
        ++reads;
      }
    });
  }
  std::vector<std::thread> refreshers;
  std::atomic<int> failures{0};
  for (int w = 0; w < 2; ++w) {
    // Two threads with three refreshes each may overlap with one another as well as with the
    // readers, and all six must still succeed.
    refreshers.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        if (!engine->Refresh(utils::Context::WithTimeout(std::chrono::seconds(20))).ok())
          ++failures;
      }
    });
  }
  for (auto& t : refreshers) t.join();
  // Set after the refreshers are done, so the readers keep reading through the last swap.
  stop = true;
  for (auto& t : readers) t.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_NE(engine->CurrentTree(), held->Index().tree) << "the held tree was replaced";
  EXPECT_EQ(held->Name(), "dir3");
  EXPECT_EQ(held->FileCount(), 429u);  // still readable after the swaps
}

}  // namespace
}  // namespace tarnwick::core
