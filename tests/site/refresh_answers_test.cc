// POST /refresh as the refresh answers take it: posts from another site's page are refused at
// once, others become a deferred refresh owed to their client. (The refreshes themselves:
// refresh_answers_concurrency_test.cc.)
#include "site/refresh_answers.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "site_test_util.h"
#include "support/blocking_lister.h"

namespace tarnwick::site {
namespace {

using tarnwick::testing::BlockingLister;
using testing_support::BodyOf;
using testing_support::GetRequest;

// The lister is never released and no deferred answer is started, so the test sees only what
// Handle decides by itself: either a finished reply or work still to be started.
TEST(RefreshAnswersTest, CrossSitePostsAreRefusedOthersDeferred) {
  config::Config cfg;
  auto lister = std::make_shared<BlockingLister>();
  core::IndexEngine engine(lister, cfg);
  DirectoryAnswers directory(engine, cfg, {});
  RefreshAnswers refreshes(engine, cfg, false, directory);

  auto post = [](std::optional<std::string> origin, std::string secFetchSite) {
    Request r = GetRequest("/refresh");
    r.method = "POST";
    if (origin) r.headers.Add("Origin", *origin);
    if (!secFetchSite.empty()) r.headers.Add("Sec-Fetch-Site", secFetchSite);
    return r;
  };
  const struct {
    const char* name;
    Request request;
    bool refused;
  } cases[] = {
      {"another site's page", post("http://rebind.example", ""), true},
      {"an opaque origin", post("null", ""), true},
      {"cross-site by Sec-Fetch-Site", post(std::nullopt, "cross-site"), true},
      {"this site's page", post("http://127.0.0.1:8888", "same-origin"), false},
      {"a script (neither header)", post(std::nullopt, ""), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer = refreshes.Handle(c.request, RouteRequest("POST", "/refresh"), nullptr);
    if (c.refused) {
      // ASSERT ends the test here, because the next lines dereference the reply.
      ASSERT_TRUE(answer.reply.has_value());
      EXPECT_EQ(answer.reply->status, 403);
      EXPECT_EQ(BodyOf(*answer.reply), "禁止跨站刷新\n");
      continue;
    }
    ASSERT_NE(answer.deferred, nullptr);
    EXPECT_FALSE(answer.deferred->Sheddable()) << "a refresh is owed to its client";
    EXPECT_EQ(answer.deferred->Deadline(), std::nullopt) << "its own deadline answers";
    EXPECT_EQ(answer.deferred->TimedOut().status, 504);
  }
  // Each deferred answer is dropped at the end of its pass without Start being called, so the
  // lister must not have been asked for anything.
  EXPECT_EQ(lister->Started(), 0u) << "nothing started a refresh";
  EXPECT_FALSE(refreshes.FirstTreeProgress().retrying);
}

}  // namespace
}  // namespace tarnwick::site
