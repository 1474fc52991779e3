// Directory answers rendered on the render pool and awaited as the transport awaits them:
// searches, the page of a huge folder, a full queue, and a search whose request leaves.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "site/deferred_replies.h"
#include "site/directory_answers.h"
#include "site_test_util.h"
#include "support/blocking_lister.h"
#include "support/eventually.h"
#include "support/pool_gate.h"

namespace tarnwick::site {
namespace {

using tarnwick::testing::BlockingLister;
using tarnwick::testing::Eventually;
using tarnwick::testing::PoolGate;
using testing_support::AwaitReply;
using testing_support::BodyOf;

// Adds a folder with exactly kDeferredRenderRows files, enough for its page to be deferred.
// Counting from 100000 keeps the numbers equally wide, so name order is also number order. None of
// these names contains "report", which keeps the search count at 2.
std::vector<core::FileInfo> listing() {
  std::vector<core::FileInfo> files = testing_support::SmallListing();
  for (size_t i = 0; i < kDeferredRenderRows; ++i) {
    files.push_back(
        {"huge/upload-" + std::to_string(100000 + i) + ".bin", 1, "2024-01-01T00:00:00.000Z"});
  }
  return files;
}

class DirectoryAnswersConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lister_->Release(listing());
    ASSERT_TRUE(engine_.Refresh(utils::Context::WithTimeout(std::chrono::seconds(60))).ok());
  }
  // Runs before the members are destroyed, and also after a failed assertion, so a render still
  // held by the gate is let go before the answers stop.
  void TearDown() override { gate_.Open(); }

  // Each test picks its own pool limits here. It has to run before hold() and deferred(), which
  // both use answers_.
  void start(SiteOptions options) {
    answers_ = std::make_unique<DirectoryAnswers>(engine_, cfg_, options);
  }
  // Holds the pool's one thread until gate_ opens.
  void hold() {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(gate_.Hold(answers_->Renders(), 1, std::make_shared<const CachedPage>()));
  }
  // Expects a route that is not answered at once. The result is null if the answer came directly,
  // so callers that use it should check it first.
  std::unique_ptr<Deferred> deferred(const std::string& target) {
    Answer answer = answers_->Handle(RouteRequest("GET", target), {}, nullptr);
    EXPECT_FALSE(answer.reply.has_value()) << target;
    return std::move(answer.deferred);
  }

  config::Config cfg_;
  std::shared_ptr<BlockingLister> lister_ = std::make_shared<BlockingLister>();
  core::IndexEngine engine_{lister_, cfg_};
  // Before the answers: the held work may still read it while the answers stop.
  PoolGate<RenderPool> gate_;
  // Declared last and so destroyed first, while the engine and the gate still exist.
  std::unique_ptr<DirectoryAnswers> answers_;
};

TEST_F(DirectoryAnswersConcurrencyTest, SearchesAndHugeFoldersRenderOnThePool) {
  start({});
  std::unique_ptr<Deferred> search = deferred("/?q=report");
  ASSERT_NE(search, nullptr);
  // The reply comes from the pool. Both matches are the small listing's report files.
  const Reply found = AwaitReply(*search);
  EXPECT_EQ(found.status, 200);
  EXPECT_NE(BodyOf(found).find("找到 2 个结果"), std::string::npos);

  std::unique_ptr<Deferred> huge = deferred("/huge/");
  ASSERT_NE(huge, nullptr);
  EXPECT_EQ(huge->Deadline(), std::nullopt) << "only searches have a deadline";
  const Reply page = AwaitReply(*huge);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(BodyOf(page).find("upload-100000.bin"), std::string::npos);
  Answer again = answers_->Handle(RouteRequest("GET", "/huge/"), {}, nullptr);
  ASSERT_TRUE(again.reply.has_value()) << "rendered once, then answered from the cache";
  // The same validator shows that the cached page is the one the pool rendered, not a second
  // rendering.
  EXPECT_EQ(again.reply->etag, page.etag);
  EXPECT_EQ(answers_->Renders().Waiting(), 0u);
}

TEST_F(DirectoryAnswersConcurrencyTest, AFullQueueAnswers503AndALeavingSearchIsDropped) {
  SiteOptions options;
  // One thread and one queue place: the gate takes the thread and the first search takes the
  // place, so the next different search finds no room.
  options.render_threads = 1;
  options.max_queued_renders = 1;
  start(options);
  hold();
  std::unique_ptr<Deferred> first = deferred("/?q=report");
  std::unique_ptr<Deferred> same = deferred("/?q=report");
  // Starting is what queues the render. The callbacks do nothing because the held thread never
  // gets to these searches.
  first->Start([](Reply) {});
  same->Start([](Reply) {});
  EXPECT_EQ(answers_->Renders().Queued(), 1u) << "the same search waits once";
  // The held render counts one waiter, and the two requests for the same search add two, although
  // they share one queue place.
  EXPECT_EQ(answers_->Renders().Waiting(), 1u + 2u);

  // Handle still defers this search. The refusal comes only when it is started and the pool has no
  // place left.
  std::unique_ptr<Deferred> other = deferred("/?q=photos");
  const Reply refused = AwaitReply(*other);  // answered at once, on the calling thread
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.retry_after, "2");
  EXPECT_EQ(BodyOf(refused), "503 服务繁忙，请稍后再试\n");

  // A queued render belongs to all the requests waiting for it. Leaving takes away one waiter, and
  // the render is dropped with the last.
  first->Leave();
  EXPECT_EQ(answers_->Renders().Queued(), 1u) << "one request still waits for it";
  same->Leave();
  EXPECT_EQ(answers_->Renders().Queued(), 0u) << "nobody waits: dropped";
}

}  // namespace
}  // namespace tarnwick::site
