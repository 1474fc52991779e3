// Directory answers as routes and replies: pages and JSON listings, missing and hidden folders,
// validators, the answer while no tree is in service, the renders deferred to the pool, and the
// page cache's figures.
#include "site/directory_answers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "site/site_options.h"
#include "site_test_util.h"
#include "support/blocking_lister.h"

namespace tarnwick::site {
namespace {

using tarnwick::testing::BlockingLister;
using testing_support::BodyOf;
using testing_support::SmallListing;

class DirectoryAnswersTest : public ::testing::Test {
 protected:
  // Puts the small listing in service. This is not in SetUp because one test needs the engine
  // without a tree.
  void serve() {
    lister_->Release(SmallListing());
    ASSERT_TRUE(engine_.Refresh(utils::Context::WithTimeout(std::chrono::seconds(30))).ok());
  }
  // Built on first use and then kept for the whole test, so requests share one page cache and its
  // counters.
  DirectoryAnswers& answers() {
    if (!answers_) answers_ = std::make_unique<DirectoryAnswers>(engine_, cfg_, SiteOptions{});
    return *answers_;
  }
  // Rights are null by default, which means a site without access rules. That differs from a
  // Visibility that hides nothing.
  Answer handle(const std::string& target, const DirectoryRequest& request = {},
                std::shared_ptr<const Visibility> rights = nullptr) {
    return answers().Handle(RouteRequest("GET", target), request, std::move(rights));
  }

  // The engine is built from the lister and the configuration, and the answers from the engine, so
  // this order must stay.
  config::Config cfg_;
  std::shared_ptr<BlockingLister> lister_ = std::make_shared<BlockingLister>();
  core::IndexEngine engine_{lister_, cfg_};
  std::unique_ptr<DirectoryAnswers> answers_;
};

TEST_F(DirectoryAnswersTest, RoutesAndReplies) {
  serve();
  // Hides one folder. The table expects that folder to be answered 404 just like a missing one,
  // and to be left out of its parent's page.
  const auto noPhotos = std::make_shared<const Visibility>(std::vector<std::string>{"/photos/"});
  // Hides nothing but is not null. The page shows everything, yet its Cache-Control turns private,
  // because the answer still depends on who asks.
  const auto everything = std::make_shared<const Visibility>();
  const struct {
    const char* name;
    std::string target;
    std::string accept;
    std::shared_ptr<const Visibility> rights;
    int status;
    std::string body_part;    // in the body
    // Empty means nothing to rule out. The check is then skipped, since an empty text is found in
    // any body.
    std::string not_in_body;  // not in the body
    // Compared for status 200 only, so the empty values in the 404 rows make no claim about that
    // header.
    std::string cache_control;
  } cases[] = {
      {"page", "/docs/", "", nullptr, 200, "report-1.txt", "a.jpg", "no-cache"},
      {"JSON asked in the query", "/docs/?format=json", "", nullptr, 200,
       "\"name\": \"report-2.txt\"", "<html", "no-cache"},
      {"JSON asked in Accept", "/docs/", "application/json", nullptr, 200,
       "\"name\": \"report-2.txt\"", "<html", "no-cache"},
      {"sorted", "/docs/?sort=size&order=desc", "", nullptr, 200, "report-2.txt", "", "no-cache"},
      {"missing folder", "/nothing/", "", nullptr, 404, "404 page not found", "", ""},
      {"hidden folder", "/photos/", "", noPhotos, 404, "404 page not found", "a.jpg", ""},
      {"hidden from its parent", "/", "", noPhotos, 200, "docs", "photos", "private, no-cache"},
      {"behind access rules, everything seen", "/", "", everything, 200, "photos", "",
       "private, no-cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DirectoryRequest request;
    request.accept = c.accept;
    Answer answer = handle(c.target, request, c.rights);
    // The small folders are answered at once, so a reply is present and nothing is deferred.
    ASSERT_TRUE(answer.reply.has_value());
    EXPECT_EQ(answer.deferred, nullptr);
    EXPECT_EQ(answer.reply->status, c.status);
    const std::string body = BodyOf(*answer.reply);
    EXPECT_NE(body.find(c.body_part), std::string::npos) << body;
    if (!c.not_in_body.empty()) {
      EXPECT_EQ(body.find(c.not_in_body), std::string::npos) << body;
    }
    if (c.status == 200) {
      EXPECT_EQ(answer.reply->cache_control, c.cache_control);
    }
  }
}

TEST_F(DirectoryAnswersTest, CachedOnceAndRevalidated) {
  serve();
  const Reply first = *handle("/docs/").reply;
  // Read after the first request, so the later comparison leaves out the miss which that request
  // caused.
  const uint64_t misses = answers().CacheMisses();
  DirectoryRequest again;
  // The flag goes with the value: together they stand for a request that carried If-None-Match.
  again.preconditions.has_if_none_match = true;
  again.preconditions.if_none_match = first.etag;
  // The 304 comes from the cached page: the miss count stays as it was and at least one hit is
  // added.
  EXPECT_EQ(handle("/docs/", again).reply->status, 304);
  EXPECT_EQ(answers().CacheMisses(), misses) << "the page was rendered once";
  EXPECT_GE(answers().CacheHits(), 1u);
  // The same folder as JSON needs its own validator. With a shared one, a client holding the page
  // could be told 304 for the listing.
  EXPECT_NE(handle("/docs/?format=json").reply->etag, first.etag)
      << "the listing is another entity";
}

TEST_F(DirectoryAnswersTest, SearchesAreDeferredOrComputedOnTheCallingThread) {
  serve();
  // This deferred search is never started, so it renders nothing and the cache stays empty for it.
  Answer search = handle("/?q=report");
  EXPECT_FALSE(search.reply.has_value());
  ASSERT_NE(search.deferred, nullptr);
  EXPECT_TRUE(search.deferred->Sheddable());
  // With default options the deadline is the configured search timeout. The reply for a missed
  // deadline is available without starting the render.
  EXPECT_EQ(search.deferred->Deadline(), SiteOptions{}.search_timeout);
  EXPECT_EQ(search.deferred->TimedOut().status, 503);
  EXPECT_EQ(BodyOf(search.deferred->TimedOut()), "503 搜索超时，请稍后再试\n");

  // HandleNow returns a finished reply where Handle would defer, and leaves the result in the
  // cache. The next Handle therefore answers directly with the same body.
  const Reply now = answers().HandleNow(RouteRequest("GET", "/?q=report"), {}, nullptr);
  EXPECT_EQ(now.status, 200);
  EXPECT_NE(BodyOf(now).find("找到 2 个结果"), std::string::npos);
  Answer cached = handle("/?q=report");
  ASSERT_TRUE(cached.reply.has_value()) << "a search rendered once is answered from the cache";
  EXPECT_EQ(BodyOf(*cached.reply), BodyOf(now));
}

// serve() is deliberately not called, so the engine has no tree.
TEST_F(DirectoryAnswersTest, NoTreeYetIsAnswered503) {
  // The error follows the format asked for: plain request text for the page, a JSON object for
  // format=json.
  for (const auto& [target, part] : std::vector<std::pair<std::string, std::string>>{
           {"/docs/", "索引尚未就绪"}, {"/docs/?format=json", "{\"error\": \"索引尚未就绪\""}}) {
    SCOPED_TRACE(target);
    Answer answer = handle(target);
    ASSERT_TRUE(answer.reply.has_value());
    EXPECT_EQ(answer.reply->status, 503);
    // Retry-After has to be there, but its value is left open.
    EXPECT_FALSE(answer.reply->retry_after.empty());
    EXPECT_NE(BodyOf(*answer.reply).find(part), std::string::npos) << BodyOf(*answer.reply);
  }
}

}  // namespace
}  // namespace tarnwick::site
