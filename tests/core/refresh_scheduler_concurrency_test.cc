// The engine's refresh scheduler, driven through the engine with a lister that blocks until
// released: shared listings for blocking and asynchronous requests, requests that leave, the
// periodic and retry modes (on a manual clock), and Stop. These tests also run under
// ThreadSanitizer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "core/engine.h"
#include "support/blocking_lister.h"
#include "support/eventually.h"
#include "support/fd_capture.h"
#include "support/manual_clock.h"

namespace tarnwick::core {
namespace {

using tarnwick::testing::BlockingLister;
using tarnwick::testing::Eventually;
using tarnwick::testing::ManualClock;
using tarnwick::testing::OneFileListing;
using tarnwick::testing::WaitQueuedRefreshes;

// What the scheduler's callbacks and hooks were given, in the order they were called.
class Answers {
 public:
  struct Answer {
    std::string name;
    std::string status;  // "ok" or the error
    std::thread::id thread;
  };

  // A callback that records its answer under `name`; it also asks the scheduler how many requests
  // are queued, which would deadlock if the scheduler held its lock while calling it.
  RefreshScheduler::Done For(std::string name, RefreshScheduler& scheduler) {
    return [this, name = std::move(name), &scheduler](const Status& status) {
      (void)scheduler.Queued();
      std::lock_guard lock(mu_);
      got_.push_back(
          {name, status.ok() ? "ok" : status.error().message(), std::this_thread::get_id()});
    };
  }
  bool WaitFor(size_t n) {
    return Eventually([&] { return Got().size() >= n; });
  }
  std::vector<Answer> Got() const {
    std::lock_guard lock(mu_);
    return got_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Answer> got_;
};

class RefreshSchedulerConcurrencyTest : public ::testing::Test {
 protected:
  // A refresh on a thread of its own.
  std::future<Status> refreshAsync(
      utils::Context ctx = utils::Context::WithTimeout(std::chrono::seconds(60))) {
    return std::async(std::launch::async, [this, ctx] { return engine_.Refresh(ctx); });
  }
  bool hasFile(const std::string& name) {
    auto tree = engine_.CurrentTree();
    return tree && tree->Root().FindFile(name).has_value();
  }

  RefreshScheduler& scheduler() { return engine_.Refreshes(); }
  RefreshScheduler::Done record(std::string name) {
    return answers_.For(std::move(name), scheduler());
  }

  config::Config cfg_;
  std::shared_ptr<BlockingLister> lister_ = std::make_shared<BlockingLister>();
  Answers answers_;    // outlives the engine, whose thread calls into it
  ManualClock clock_;  // of the modes' periods and pauses
  IndexEngine engine_{lister_, cfg_, clock_};
};

TEST_F(RefreshSchedulerConcurrencyTest, CallersDuringAListingShareTheNextOne) {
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

TEST_F(RefreshSchedulerConcurrencyTest, AListingIsAbandonedOnlyWhenNobodyWaitsForIt) {
  utils::Context a = utils::Context::WithTimeout(std::chrono::seconds(60));
  auto first = refreshAsync(a);
  ASSERT_TRUE(lister_->WaitStarted(1));
  utils::Context b = utils::Context::WithTimeout(std::chrono::seconds(60));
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

TEST_F(RefreshSchedulerConcurrencyTest, ACallerPastItsDeadlineStopsWaitingWhileOthersGetTheResult) {
  auto patient = refreshAsync();
  ASSERT_TRUE(lister_->WaitStarted(1));
  auto hasty = refreshAsync(utils::Context::WithTimeout(std::chrono::milliseconds(200)));
  ASSERT_TRUE(WaitQueuedRefreshes(engine_, 1) ||
              hasty.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
  EXPECT_EQ(hasty.get().error().message(), "列出文件失败: context deadline exceeded");
  lister_->Release(OneFileListing("p"));
  EXPECT_TRUE(patient.get().ok());
  EXPECT_EQ(lister_->Started(), 1u);  // the hasty caller's listing never had to start
  EXPECT_EQ(lister_->Abandoned(), 0u);
}

TEST_F(RefreshSchedulerConcurrencyTest, SubmitsShareListingsWithCallersAndHearOnItsThread) {
  const utils::Context ctx = utils::Context::WithTimeout(std::chrono::seconds(60));
  auto first = scheduler().Submit(ctx, record("first"));
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(lister_->WaitStarted(1));
  for (int i = 0; i < 3; ++i) scheduler().Submit(ctx, record("later"));
  auto caller = refreshAsync();
  ASSERT_TRUE(WaitQueuedRefreshes(engine_, 4));

  lister_->Release(OneFileListing("one"));
  ASSERT_TRUE(lister_->WaitStarted(2));
  lister_->Release(Error("boom"));
  ASSERT_TRUE(answers_.WaitFor(4));
  EXPECT_EQ(caller.get().error().message(), "列出文件失败: boom");
  const auto got = answers_.Got();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].name, "first");
  EXPECT_EQ(got[0].status, "ok");
  for (size_t i = 1; i < got.size(); ++i) {
    EXPECT_EQ(got[i].name, "later");
    EXPECT_EQ(got[i].status, "列出文件失败: boom");
    EXPECT_EQ(got[i].thread, got[0].thread);
  }
  EXPECT_NE(got[0].thread, std::this_thread::get_id());
  EXPECT_EQ(lister_->Started(), 2u);
  EXPECT_TRUE(hasFile("one"));
}

TEST_F(RefreshSchedulerConcurrencyTest, SubmitsLeaveWhenTheirContextEndsOrTheyWithdraw) {
  const utils::Context a = utils::Context::WithTimeout(std::chrono::seconds(60));
  scheduler().Submit(a, record("a"));
  ASSERT_TRUE(lister_->WaitStarted(1));
  const utils::Context b = utils::Context::WithTimeout(std::chrono::milliseconds(100));
  scheduler().Submit(b, record("b"));
  auto c = scheduler().Submit(utils::Context(), record("c"));
  ASSERT_TRUE(Eventually([&] { return b.Done(); }));

  // The only request of the running listing goes: the listing is cancelled. The next one starts
  // for the request that still waits.
  a.Cancel();
  ASSERT_TRUE(lister_->WaitAbandoned(1));
  ASSERT_TRUE(answers_.WaitFor(2));
  auto got = answers_.Got();
  EXPECT_EQ(got[0].name, "a");
  EXPECT_EQ(got[0].status, "列出文件失败: context canceled");
  EXPECT_EQ(got[1].name, "b");
  EXPECT_EQ(got[1].status, "列出文件失败: context deadline exceeded");
  ASSERT_TRUE(lister_->WaitStarted(2));

  // Withdrawn, it is never answered, and its listing is cancelled.
  scheduler().Withdraw(c);
  ASSERT_TRUE(lister_->WaitAbandoned(2));
  lister_->Release(Error("never used"));
  lister_->Release(Error("never used"));
  lister_->Release(OneFileListing("d"));
  scheduler().Submit(utils::Context(), record("d"));
  ASSERT_TRUE(answers_.WaitFor(3));
  got = answers_.Got();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].name, "d");
  EXPECT_EQ(got[2].status, "ok");
  EXPECT_EQ(lister_->Started(), 3u);
}

TEST_F(RefreshSchedulerConcurrencyTest, PeriodicRefreshesRunUntilStopped) {
  testing::FdCapture log(STDOUT_FILENO);
  lister_->Release(Error("boom"));
  lister_->Release(OneFileListing("p"));
  scheduler().StartPeriodic(std::chrono::milliseconds(50), std::chrono::seconds(60),
                            record("period"));
  // Each refresh comes when its period has passed, counted from the end of the one before.
  for (size_t n = 1; n <= 2; ++n) {
    ASSERT_TRUE(clock_.WaitForWaiters(1));
    EXPECT_EQ(lister_->Started(), n - 1);
    clock_.Advance(std::chrono::milliseconds(50));
    ASSERT_TRUE(answers_.WaitFor(n));
  }
  auto got = answers_.Got();
  EXPECT_EQ(got[0].status, "列出文件失败: boom");
  EXPECT_EQ(got[1].status, "ok");
  EXPECT_TRUE(hasFile("p"));
  EXPECT_NE(log.Text().find("刷新索引失败: 列出文件失败: boom"), std::string::npos) << log.Text();

  // The third waits for its listing when the mode ends: it is cancelled and never reported.
  ASSERT_TRUE(clock_.WaitForWaiters(1));
  clock_.Advance(std::chrono::milliseconds(50));
  ASSERT_TRUE(lister_->WaitStarted(3));
  scheduler().StopPeriodic();
  ASSERT_TRUE(lister_->WaitAbandoned(1));
  lister_->Release(Error("never used"));
  lister_->Release(OneFileListing("q"));
  EXPECT_TRUE(engine_.Refresh(utils::Context::WithTimeout(std::chrono::seconds(60))).ok());
  EXPECT_TRUE(hasFile("q"));
  EXPECT_EQ(answers_.Got().size(), 2u);
  EXPECT_EQ(lister_->Started(), 4u);
}

TEST_F(RefreshSchedulerConcurrencyTest, RetriesGrowTheirPausesAndEndWhenAnyListingSucceeds) {
  testing::FdCapture log(STDOUT_FILENO);
  lister_->Release(Error("down"));
  auto start = clock_.Now();
  scheduler().StartRetries(std::chrono::seconds(60), record("try"));
  RetryProgress progress = scheduler().Retries();
  EXPECT_TRUE(progress.retrying);
  EXPECT_EQ(progress.attempt, 2);  // the failed refresh before was the first
  ASSERT_TRUE(progress.next_try && progress.next_try_at);
  EXPECT_GT(*progress.next_try, start);
  EXPECT_LE(*progress.next_try, start + std::chrono::seconds(1) + std::chrono::milliseconds(50));

  // The first try comes when its pause has passed.
  ASSERT_TRUE(clock_.WaitForWaiters(1));
  EXPECT_EQ(lister_->Started(), 0u);
  clock_.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(answers_.WaitFor(1));
  EXPECT_EQ(answers_.Got()[0].status, "列出文件失败: down");
  EXPECT_NE(log.Text().find("第 2 次刷新索引失败: 列出文件失败: down；2 秒后再试"),
            std::string::npos)
      << log.Text();
  start = clock_.Now();
  progress = scheduler().Retries();
  EXPECT_TRUE(progress.retrying);
  EXPECT_EQ(progress.attempt, 3);
  ASSERT_TRUE(progress.next_try);
  EXPECT_GT(*progress.next_try, start + std::chrono::seconds(1));
  EXPECT_LE(*progress.next_try, start + std::chrono::seconds(2));

  // Another request's listing brings a tree in: the tries end before the next is due.
  lister_->Release(OneFileListing("t"));
  EXPECT_TRUE(engine_.Refresh(utils::Context::WithTimeout(std::chrono::seconds(60))).ok());
  progress = scheduler().Retries();
  EXPECT_FALSE(progress.retrying);
  EXPECT_FALSE(progress.next_try);
  scheduler().StartRetries(std::chrono::seconds(60), record("again"));  // a tree came: refused
  EXPECT_FALSE(scheduler().Retries().retrying);
  EXPECT_EQ(answers_.Got().size(), 1u);
  EXPECT_EQ(lister_->Started(), 2u);
}

TEST_F(RefreshSchedulerConcurrencyTest, StopCallsNothingAndKeepsNothingOfPendingRequests) {
  auto held = std::make_shared<int>(0);  // stands for what a callback may own
  scheduler().Submit(utils::Context(),
                     [held](const Status&) { ADD_FAILURE() << "called after Stop"; });
  ASSERT_TRUE(lister_->WaitStarted(1));
  scheduler().Submit(utils::Context(),
                     [held](const Status&) { ADD_FAILURE() << "called after Stop"; });
  auto caller = refreshAsync();
  scheduler().StartPeriodic(std::chrono::milliseconds(1), std::chrono::seconds(60),
                            [held](const Status&) { ADD_FAILURE() << "called after Stop"; });
  scheduler().StartRetries(std::chrono::seconds(60),
                           [held](const Status&) { ADD_FAILURE() << "called after Stop"; });
  ASSERT_TRUE(WaitQueuedRefreshes(engine_, 2));

  scheduler().Stop();
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_EQ(lister_->Abandoned(), 1u);  // the running listing was cancelled and has returned
  EXPECT_EQ(caller.get().error().message(), "列出文件失败: context canceled");
  EXPECT_FALSE(scheduler().Retries().retrying);
  EXPECT_EQ(scheduler().Submit(utils::Context(), [](const Status&) {}), nullptr);
  EXPECT_EQ(engine_.Refresh(utils::Context()).error().message(), "列出文件失败: context canceled");
  EXPECT_EQ(lister_->Started(), 1u);
}

}  // namespace
}  // namespace tarnwick::core
