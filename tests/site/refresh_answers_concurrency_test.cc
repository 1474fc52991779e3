// Refreshes asked of the engine's scheduler and answered on its thread: 303 to the page the post
// came from, 500 in visitors' words when the listing fails, the not-ready page while there is
// still no tree, the periodic refresh, and refreshes that stop while a request waits.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "site/refresh_answers.h"
#include "site_test_util.h"
#include "support/blocking_lister.h"

namespace tarnwick::site {
namespace {

using tarnwick::testing::BlockingLister;
using testing_support::AwaitReply;
using testing_support::BodyOf;
using testing_support::GetRequest;
using testing_support::SmallListing;

// Each test decides when and how a listing ends by calling Release on the lister, so a refresh can
// be held in progress while the test looks at it.
class RefreshAnswersConcurrencyTest : public ::testing::Test {
 protected:
  // Gives the engine its first tree. The listing is released beforehand because Refresh runs on
  // this thread, which could not release it while waiting. ASSERT_TRUE needs a void function and
  // leaves just this one on failure.
  void serve() {
    lister_->Release(SmallListing());
    ASSERT_TRUE(engine_.Refresh(utils::Context::WithTimeout(std::chrono::seconds(30))).ok());
  }
  // Built on first use, so a test can still change cfg_ beforehand. The directory answers come
  // first because the refresh answers are given a reference to them.
  RefreshAnswers& refreshes() {
    if (!refreshes_) {
      directory_ = std::make_unique<DirectoryAnswers>(engine_, cfg_, SiteOptions{});
      refreshes_ = std::make_unique<RefreshAnswers>(engine_, cfg_, false, *directory_);
    }
    return *refreshes_;
  }
  std::unique_ptr<Deferred> post(const std::string& path) {
    Request r = GetRequest("/refresh");
    r.method = "POST";
    r.headers.Add("Content-Type", "application/x-www-form-urlencoded");
    // The path goes into the form body unencoded, so a test path must not contain &, + or %.
    r.body = "path=" + path;
    return std::move(refreshes().Handle(r, RouteRequest("POST", "/refresh"), nullptr).deferred);
  }

  config::Config cfg_;
  std::shared_ptr<BlockingLister> lister_ = std::make_shared<BlockingLister>();
  // Declared after the lister and configuration it is built from, and before the answers that
  // refer to it, so destruction runs in the safe reverse order.
  core::IndexEngine engine_{lister_, cfg_};
  std::unique_ptr<DirectoryAnswers> directory_;
  std::unique_ptr<RefreshAnswers> refreshes_;
};

TEST_F(RefreshAnswersConcurrencyTest, AnsweredWhenTheListingEnds) {
  serve();
  // The lister's own error text must not reach visitors: the failing case compares the whole body.
  // It gives 500 and not 503 because serve() has already supplied a tree.
  const struct {
    const char* name;
    std::string path;
    bool fails;
    int status;
    std::string location;
    std::string body;
  } cases[] = {
      {"back to the page", "/photos/", false, 303, "/photos/", ""},
      {"another site's target lands here", "https://other.example/", false, 303, "/", ""},
      {"failed, in visitors' words", "/docs/", true, 500, "", "刷新索引失败: 列出存储桶失败\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Deferred> refresh = post(c.path);
    ASSERT_NE(refresh, nullptr);
    // The listing is released after the post but before AwaitReply, which blocks this thread.
    if (c.fails) {
      lister_->Release(Error("the bucket is on fire"));
    } else {
      lister_->Release(SmallListing());
    }
    const Reply done = AwaitReply(*refresh);
    EXPECT_EQ(done.status, c.status);
    EXPECT_EQ(done.location, c.location);
    if (!c.body.empty()) {
      EXPECT_EQ(BodyOf(done), c.body);
    }
  }
}

// serve() is left out on purpose, so the failed listing leaves the engine without any tree.
TEST_F(RefreshAnswersConcurrencyTest, StillNoTreeAnswersThePagesNotReadyAnswer) {
  std::unique_ptr<Deferred> refresh = post("/docs/");
  ASSERT_NE(refresh, nullptr);
  lister_->Release(Error("the bucket is on fire"));
  const Reply done = AwaitReply(*refresh);
  EXPECT_EQ(done.status, 503);
  EXPECT_FALSE(done.retry_after.empty());
  EXPECT_NE(BodyOf(done).find("索引尚未就绪"), std::string::npos);
  EXPECT_NE(BodyOf(done).find("列出存储桶失败"), std::string::npos) << BodyOf(done);
}

TEST_F(RefreshAnswersConcurrencyTest, PeriodicRefreshesStartWithStart) {
  serve();
  // Set before the first call of refreshes(), which builds the object from cfg_.
  cfg_.Index.RefreshInterval = "1s";
  RefreshAnswers& periodic = refreshes();
  // The one listing counted is from serve(), so the periodic one is number 2.
  EXPECT_EQ(lister_->Started(), 1u) << "nothing before Start";
  periodic.Start();
  ASSERT_TRUE(lister_->WaitStarted(2)) << "the periodic refresh ran";
  lister_->Release(SmallListing());
  ASSERT_TRUE(lister_->WaitFinished(2));
  periodic.Stop();
}

TEST_F(RefreshAnswersConcurrencyTest, StopWithdrawsTheRefreshesStillWaiting) {
  serve();
  // Atomic because the callback would run on another thread, and declared before `waiting` so that
  // it outlives the callback's reference.
  std::atomic<int> answered{0};
  std::unique_ptr<Deferred> waiting = post("/docs/");
  waiting->Start([&](Reply) { ++answered; });
  // Stop must come while the listing is under way. It is not released in this test, so no result
  // can arrive to answer the request.
  ASSERT_TRUE(lister_->WaitStarted(2));
  refreshes().Stop();
  EXPECT_TRUE(lister_->WaitAbandoned(1)) << "nobody waits for the listing any more";
  EXPECT_EQ(answered, 0) << "no answer after Stop";
}

}  // namespace
}  // namespace tarnwick::site
