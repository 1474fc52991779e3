// The site as requests and replies, with no sockets: routing, Host names, directory answers and
// their validators, cross-site refreshes. (Deferred answers: site_concurrency_test.cc.)
#include "site/site.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "site_test_util.h"

namespace tarnwick::site {
namespace {

using testing_support::GetRequest;
using testing_support::SiteTest;

TEST_F(SiteTest, RequestsAnsweredAtOnce) {
  Request foreign = GetRequest("/docs/", "rebind.example:8888");
  Request noHost = GetRequest("/docs/", std::nullopt);
  Request post = GetRequest("/docs/");
  post.method = "POST";
  // Its Host is the site's own, so it passes the host check, and the 403 comes from the Origin
  // alone.
  Request crossSite = GetRequest("/refresh");
  crossSite.method = "POST";
  crossSite.headers.Add("Origin", "http://rebind.example");
  const struct {
    const char* name;
    Request request;
    int status;
    std::string body_part;  // in the body
    std::string location;
  } cases[] = {
      {"page", GetRequest("/docs/"), 200, "report-1.txt", ""},
      {"json", GetRequest("/docs/?format=json"), 200, "\"name\": \"report-2.txt\"", ""},
      {"another site's name", foreign, 421, "421", ""},
      {"no Host (HTTP/1.0)", noHost, 200, "report-1.txt", ""},
      {"missing folder", GetRequest("/nothing/"), 404, "404 page not found", ""},
      {"other method", post, 405, "method not allowed", ""},
      {"not canonical", GetRequest("/docs//"), 301, "", "/docs/"},
      {"refresh from another site", crossSite, 403, "禁止跨站刷新", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer = site_->Handle(c.request);
    ASSERT_TRUE(answer.reply.has_value());
    EXPECT_EQ(answer.deferred, nullptr);
    EXPECT_EQ(answer.reply->status, c.status);
    // A reply may have no body. For rows with an empty body_part, find gives 0 and the check
    // passes whatever the body is.
    const std::string body = answer.reply->body ? *answer.reply->body : "";
    EXPECT_NE(body.find(c.body_part), std::string::npos) << body;
    EXPECT_EQ(answer.reply->location, c.location);
  }
  // The one listing is the fixture's own refresh in SetUp; a second would mean that a request had
  // started one.
  EXPECT_EQ(lister_->Started(), 1u) << "no refresh ran for any of them";
}

TEST_F(SiteTest, ValidatorsAndCodings) {
  // The reply is taken by value, since the Answer it came in is gone at the end of the statement.
  const Reply first = *site_->Handle(GetRequest("/docs/")).reply;
  ASSERT_EQ(first.status, 200);
  ASSERT_FALSE(first.etag.empty());
  Request again = GetRequest("/docs/");
  // Sending the page's own tag back must give 304 as long as the same tree is in service.
  again.headers.Add("If-None-Match", first.etag);
  EXPECT_EQ(site_->Handle(again).reply->status, 304);

  Request br = GetRequest("/docs/");
  // gzip is named first but br is chosen, so the order in the header doesn't decide between them.
  br.headers.Add("Accept-Encoding", "gzip, br");
  const Reply compressed = *site_->Handle(br).reply;
  EXPECT_EQ(compressed.content_encoding, "br");
  EXPECT_EQ(compressed.etag, first.etag) << "one entity in every coding";
}

}  // namespace
}  // namespace tarnwick::site
