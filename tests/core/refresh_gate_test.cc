// The engine's refresh gate, driven through the engine with a lister that blocks until released.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "config/config.h"
#include "core/engine.h"
#include "support/blocking_lister.h"

namespace tarnwick::core {
namespace {

using tarnwick::testing::BlockingLister;
using tarnwick::testing::OneFileListing;
using tarnwick::testing::WaitQueuedRefreshes;

class RefreshGateTest : public ::testing::Test {
 protected:
  // A refresh on a thread of its own.
  std::future<Status> refreshAsync(Context ctx = Context::WithTimeout(std::chrono::seconds(60))) {
    return std::async(std::launch::async, [this, ctx] { return engine_.Refresh(ctx); });
  }
  bool hasFile(const std::string& name) {
    auto root = engine_.GetDirectory({});
    return root && root->node.FindFile(name).has_value();
  }

  config::Config cfg_;
  std::shared_ptr<BlockingLister> lister_ = std::make_shared<BlockingLister>();
  IndexEngine engine_{lister_, cfg_};
};

TEST_F(RefreshGateTest, CallersDuringAListingShareTheNextOne) {
  auto first = refreshAsync();
  ASSERT_TRUE(lister_->WaitStarted(1));
  std::vector<std::future<Status>> later;
  for (int i = 0; i < 5; ++i) later.push_back(refreshAsync());
  ASSERT_TRUE(WaitQueuedRefreshes(engine_, 5));

  lister_->Release(OneFileListing("one"));
  EXPECT_TRUE(first.get().ok());
  ASSERT_TRUE(lister_->WaitStarted(2));  // the queued callers' listing starts after the first
  EXPECT_TRUE(hasFile("one"));
  lister_->Release(Error("boom"));
  for (auto& f : later) {
    Status st = f.get();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "列出文件失败: boom");
  }
  EXPECT_EQ(lister_->Started(), 2u);
  EXPECT_TRUE(hasFile("one"));  // a failed listing leaves the tree in service
  const RefreshStats stats = engine_.Stats();
  EXPECT_EQ(stats.successes, 1u);
  EXPECT_EQ(stats.failures, 1u);

  // Idle again: the next caller starts a listing at once.
  auto again = refreshAsync();
  ASSERT_TRUE(lister_->WaitStarted(3));
  lister_->Release(OneFileListing("two"));
  EXPECT_TRUE(again.get().ok());
  EXPECT_TRUE(hasFile("two"));
}

TEST_F(RefreshGateTest, AListingIsAbandonedOnlyWhenNobodyWaitsForIt) {
  Context a = Context::WithTimeout(std::chrono::seconds(60));
  auto first = refreshAsync(a);
  ASSERT_TRUE(lister_->WaitStarted(1));
  Context b = Context::WithTimeout(std::chrono::seconds(60));
  auto second = refreshAsync(b);
  auto third = refreshAsync();
  ASSERT_TRUE(WaitQueuedRefreshes(engine_, 2));

  // A queued caller that leaves does not stop the others' listing from starting.
  b.Cancel();
  EXPECT_EQ(second.get().error().message(), "列出文件失败: context canceled");
  ASSERT_TRUE(WaitQueuedRefreshes(engine_, 1));
  // The only caller of the running listing leaves: the listing is cancelled.
  a.Cancel();
  EXPECT_EQ(first.get().error().message(), "列出文件失败: context canceled");
  ASSERT_TRUE(lister_->WaitAbandoned(1));

  ASSERT_TRUE(lister_->WaitStarted(2));
  lister_->Release(Error("never used"));  // the abandoned first listing's slot
  lister_->Release(OneFileListing("three"));
  EXPECT_TRUE(third.get().ok());
  EXPECT_TRUE(hasFile("three"));
  EXPECT_EQ(lister_->Abandoned(), 1u);
}

TEST_F(RefreshGateTest, ACallerPastItsDeadlineStopsWaitingWhileOthersGetTheResult) {
  auto patient = refreshAsync();
  ASSERT_TRUE(lister_->WaitStarted(1));
  auto hasty = refreshAsync(Context::WithTimeout(std::chrono::milliseconds(200)));
  ASSERT_TRUE(WaitQueuedRefreshes(engine_, 1) ||
              hasty.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
  EXPECT_EQ(hasty.get().error().message(), "列出文件失败: context deadline exceeded");
  lister_->Release(OneFileListing("p"));
  EXPECT_TRUE(patient.get().ok());
  EXPECT_EQ(lister_->Started(), 1u);  // the hasty caller's listing never had to start
  EXPECT_EQ(lister_->Abandoned(), 0u);
}

}  // namespace
}  // namespace tarnwick::core
