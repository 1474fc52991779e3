// The admin listener's answers as method, target and reply: /healthz with and without a tree,
// /metrics with the answers counted and the page cache's figures, 404 and 405.
#include "site/admin_answers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "site_test_util.h"
#include "support/blocking_lister.h"

namespace tarnwick::site {
namespace {

using testing_support::BodyOf;
using testing_support::SmallListing;

class AdminAnswersTest : public ::testing::Test {
 protected:
  config::Config cfg_;
  // Members are built in declaration order and destroyed in reverse. The engine needs the lister,
  // the directory answers need the engine, and the admin answers need both, so a new member must
  // come after whatever it is built from.
  std::shared_ptr<tarnwick::testing::BlockingLister> lister_ =
      std::make_shared<tarnwick::testing::BlockingLister>();
  core::IndexEngine engine_{lister_, cfg_};
  DirectoryAnswers directory_{engine_, cfg_, {}};
  // The null third argument stands for a site without [events], which is why the table below
  // expects no tarnwick_hint_ figures.
  AdminAnswers admin_{engine_, directory_, nullptr};
};

TEST_F(AdminAnswersTest, HealthAndMetrics) {
  EXPECT_EQ(admin_.Handle("GET", "/healthz").status, 503) << "no tree yet";
  EXPECT_EQ(BodyOf(admin_.Handle("GET", "/healthz")), "no tree yet\n");
  // Until this release and refresh the engine has no tree, so the two health checks above must
  // come first.
  lister_->Release(SmallListing());
  ASSERT_TRUE(engine_.Refresh(utils::Context::WithTimeout(std::chrono::seconds(30))).ok());
  // Two identical requests: the first misses the page cache and renders, the second hits, which
  // gives the 1 and 1 expected below.
  directory_.Handle(RouteRequest("GET", "/docs/"), {}, nullptr);
  directory_.Handle(RouteRequest("GET", "/docs/"), {}, nullptr);
  // Answers are counted only through CountAnswer. The directory and health requests made here
  // leave the 200 figure at exactly 2.
  admin_.CountAnswer(200);
  admin_.CountAnswer(200);
  admin_.CountAnswer(404);

  const struct {
    const char* name;
    std::string method, target;
    int status;
    // Looked for anywhere in the body. The newline ending the metric rows closes the number, so a
    // count of 1 cannot match 12.
    std::string body_part;
  } cases[] = {
      {"health", "GET", "/healthz", 200, "ok\n"},
      {"health with a query", "GET", "/healthz?verbose=1", 200, "ok\n"},
      {"answers by status", "GET", "/metrics", 200,
       "tarnwick_http_requests_total{code=\"200\"} 2\n"},
      {"a 404 counted", "GET", "/metrics", 200, "tarnwick_http_requests_total{code=\"404\"} 1\n"},
      {"cache hits", "GET", "/metrics", 200, "tarnwick_page_cache_hits_total 1\n"},
      {"cache misses", "GET", "/metrics", 200, "tarnwick_page_cache_misses_total 1\n"},
      {"another path", "GET", "/", 404, "404 page not found"},
      {"another method", "POST", "/metrics", 405, "method not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = admin_.Handle(c.method, c.target);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_NE(BodyOf(reply).find(c.body_part), std::string::npos) << BodyOf(reply);
    if (c.target == "/metrics" && c.status == 200) {
      EXPECT_EQ(reply.content_type, kMetricsContentType);
      EXPECT_EQ(reply.cache_control, "no-store");
      EXPECT_EQ(BodyOf(reply).find("tarnwick_hint_"), std::string::npos) << "no [events]";
    }
  }
}

}  // namespace
}  // namespace tarnwick::site
