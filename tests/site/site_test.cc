// The site as requests and replies, with no sockets: routing, Host names, directory answers and
// their validators, cross-site refreshes, and the deferred answers of searches and refreshes.
#include "site/site.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/blocking_lister.h"

namespace tarnwick::site {
namespace {

using tarnwick::testing::BlockingLister;

std::vector<core::FileInfo> listing() {
  return {{"docs/report-1.txt", 10, "2024-01-01T00:00:00.000Z"},
          {"docs/report-2.txt", 20, "2024-01-01T00:00:00.000Z"},
          {"photos/a.jpg", 30, "2024-01-01T00:00:00.000Z"}};
}

class SiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lister_->Release(listing());
    ASSERT_TRUE(engine_.Refresh(utils::Context::WithTimeout(std::chrono::seconds(30))).ok());
    site_ = std::make_unique<Site>(engine_, cfg_);
    site_->SetHostCheck(HostCheck(ListenerScope::kLoopback, "127.0.0.1", std::nullopt));
  }

  static Request get(std::string target, std::optional<std::string> host = "127.0.0.1:8888") {
    Request r;
    r.method = "GET";
    r.target = std::move(target);
    if (host) r.headers.Add("Host", *host);
    return r;
  }
  // The reply of a deferred answer, once its work is done.
  static Reply await(Deferred& deferred) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto answered = std::make_shared<std::once_flag>();
    deferred.Start([promise, answered](Reply reply) {
      std::call_once(*answered, [&] { promise->set_value(std::move(reply)); });
    });
    auto future = promise->get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  }

  config::Config cfg_;
  std::shared_ptr<BlockingLister> lister_ = std::make_shared<BlockingLister>();
  core::IndexEngine engine_{lister_, cfg_};
  std::unique_ptr<Site> site_;
};

TEST_F(SiteTest, RequestsAnsweredAtOnce) {
  Request foreign = get("/docs/", "rebind.example:8888");
  Request noHost = get("/docs/", std::nullopt);
  Request post = get("/docs/");
  post.method = "POST";
  Request crossSite = get("/refresh");
  crossSite.method = "POST";
  crossSite.headers.Add("Origin", "http://rebind.example");
  const struct {
    const char* name;
    Request request;
    int status;
    std::string body_part;  // in the body
    std::string location;
  } cases[] = {
      {"page", get("/docs/"), 200, "report-1.txt", ""},
      {"json", get("/docs/?format=json"), 200, "\"name\": \"report-2.txt\"", ""},
      {"another site's name", foreign, 421, "421", ""},
      {"no Host (HTTP/1.0)", noHost, 200, "report-1.txt", ""},
      {"missing folder", get("/nothing/"), 404, "404 page not found", ""},
      {"other method", post, 405, "method not allowed", ""},
      {"not canonical", get("/docs//"), 301, "", "/docs/"},
      {"refresh from another site", crossSite, 403, "禁止跨站刷新", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer = site_->Handle(c.request);
    ASSERT_TRUE(answer.reply.has_value());
    EXPECT_EQ(answer.deferred, nullptr);
    EXPECT_EQ(answer.reply->status, c.status);
    const std::string body = answer.reply->body ? *answer.reply->body : "";
    EXPECT_NE(body.find(c.body_part), std::string::npos) << body;
    EXPECT_EQ(answer.reply->location, c.location);
  }
  EXPECT_EQ(lister_->Started(), 1u) << "no refresh ran for any of them";
}

TEST_F(SiteTest, ValidatorsAndCodings) {
  const Reply first = *site_->Handle(get("/docs/")).reply;
  ASSERT_EQ(first.status, 200);
  ASSERT_FALSE(first.etag.empty());
  Request again = get("/docs/");
  again.headers.Add("If-None-Match", first.etag);
  EXPECT_EQ(site_->Handle(again).reply->status, 304);

  Request br = get("/docs/");
  br.headers.Add("Accept-Encoding", "gzip, br");
  const Reply compressed = *site_->Handle(br).reply;
  EXPECT_EQ(compressed.content_encoding, "br");
  EXPECT_EQ(compressed.etag, first.etag) << "one entity in every coding";
}

TEST_F(SiteTest, SearchesAndRefreshesAreDeferred) {
  Answer search = site_->Handle(get("/?q=report"));
  ASSERT_NE(search.deferred, nullptr);
  EXPECT_TRUE(search.deferred->Sheddable());
  EXPECT_TRUE(search.deferred->Deadline().has_value());
  const Reply results = await(*search.deferred);
  EXPECT_EQ(results.status, 200);
  EXPECT_NE(results.body->find("找到 2 个结果"), std::string::npos);

  Request post = get("/refresh");
  post.method = "POST";
  post.headers.Add("Content-Type", "application/x-www-form-urlencoded");
  post.body = "path=/photos/";
  Answer refresh = site_->Handle(post);
  ASSERT_NE(refresh.deferred, nullptr);
  EXPECT_FALSE(refresh.deferred->Sheddable()) << "a refresh is owed to its client";
  lister_->Release(listing());
  const Reply done = await(*refresh.deferred);
  EXPECT_EQ(done.status, 303);
  EXPECT_EQ(done.location, "/photos/");
  EXPECT_EQ(lister_->Started(), 2u);
}

}  // namespace
}  // namespace tarnwick::site
