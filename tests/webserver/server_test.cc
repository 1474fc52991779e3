// The server over real HTTP: pages from a tree listed from the COS emulator, redirects, errors
// and refreshes.
#include "webserver/server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server_harness.h"
#include "site/site.h"
#include "support/cos_emulator.h"
#include "support/http_client.h"

namespace tarnwick::webserver {
namespace {

using tarnwick::testing::CosEmulator;
using tarnwick::testing::HttpResponse;
using tarnwick::testing::Send;
using testing_support::configuredServer;
using testing_support::kPageObjects;
using testing_support::postRefresh;
using testing_support::refreshedEngine;
using testing_support::RunningServer;

// Runs one table of requests against a tree listed once at the start. Send does not follow
// redirects, so the 301 and 308 answers themselves are compared.
TEST(ServerTest, PagesRedirectsAndErrors) {
  CosEmulator emulator(kPageObjects);
  config::Config cfg = emulator.Config();
  auto engine = refreshedEngine(cfg);
  ASSERT_NE(engine, nullptr);
  RunningServer server(*engine, cfg);

  // Two kinds of redirect differ in their query. A directory without its final slash gets 308 and
  // loses it: /docs?x=1 goes to /docs/. A path that needs cleaning gets 301 and keeps it:
  // //docs/./guide/?x=1 goes to /docs/guide/?x=1.
  const struct {
    const char* method;
    const char* target;
    long status;
    const char* location;  // expected Location, "" for none
    const char* body;      // a text the body must contain ("" = anything)
  } cases[] = {
      {"GET", "/", 200, "", "top.txt"},
      {"GET", "/docs/", 200, "", "readme.md"},
      {"GET", "/docs/guide/", 200, "", "intro.txt"},
      {"GET", "/%E4%B8%AD%E6%96%87%E7%9B%AE%E5%BD%95/", 200, "", "报告 2023.pdf"},
      {"GET", "/docs", 308, "/docs/", ""},
      {"GET", "/docs?x=1", 308, "/docs/", ""},
      {"GET", "//docs/./guide/?x=1", 301, "/docs/guide/?x=1", ""},
      {"GET", "/docs/readme.md/", 404, "", "404 page not found\n"},  // a file, not a directory
      {"GET", "/missing/", 404, "", "404 page not found\n"},
      {"GET", "/a..b/", 404, "", "404 page not found\n"},          // exists, yet refused
      {"GET", "/%20padded%20/", 404, "", "404 page not found\n"},  // trimmed name is looked up
      {"HEAD", "/", 405, "", ""},
      {"POST", "/", 405, "", "method not allowed\n"},
      {"GET", "/refresh", 405, "", "method not allowed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    HttpResponse r = Send(c.method, server.URL(c.target));
    ASSERT_EQ(r.status, c.status) << r.error;
    if (*c.location) {
      EXPECT_EQ(r.headers["location"], c.location);
    }
    // An empty expected text is found at position 0 of any body, so rows with "" pass here
    // whatever the body holds.
    EXPECT_NE(r.body.find(c.body), std::string::npos) << r.body;
    // A HEAD answer announces a length but carries no body, so the two would not match. Wrapping
    // the literal in std::string compares the text, not the pointers.
    if (c.method != std::string("HEAD")) {
      EXPECT_EQ(r.headers["content-length"], std::to_string(r.body.size()));
    }
    if (c.status == 200) {
      EXPECT_EQ(r.headers["content-type"], "text/html; charset=utf-8");
    }
    if (c.status == 404 || c.status == 405) {
      EXPECT_EQ(r.headers["content-type"], "text/plain; charset=utf-8");
    }
  }

  // The cached page is the same page.
  EXPECT_EQ(Send("GET", server.URL("/docs/")).body, Send("GET", server.URL("/docs/")).body);
}

TEST(ServerTest, RefreshRedirectsToTheFormTarget) {
  CosEmulator emulator(kPageObjects);
  config::Config cfg = emulator.Config();
  auto engine = refreshedEngine(cfg);
  ASSERT_NE(engine, nullptr);
  RunningServer server(*engine, cfg);

  // Each delimiter is two dashes plus the boundary from the Content-Type, the last one with two
  // more dashes after it. The path is raw UTF-8 here, while the Location expected for it is
  // percent-encoded.
  const std::string multipart =
      "--b0undary\r\nContent-Disposition: form-data; name=\"path\"\r\n\r\n/中文目录/\r\n"
      "--b0undary--\r\n";
  // Targets that could lead off the site fall back to /. That covers a full URL, //evil.com/,
  // which a browser reads as a host, and /%5Cevil.com, which decodes to a backslash that browsers
  // treat like a slash. When both query and body name a path, the body's is used.
  const struct {
    const char* name;
    std::string target;
    std::string content_type;
    std::string body;
    const char* location;
  } cases[] = {
      {"form path", "/refresh", "application/x-www-form-urlencoded", "path=%2Fdocs%2Fguide%2F",
       "/docs/guide/"},
      {"no path", "/refresh", "application/x-www-form-urlencoded", "", "/"},
      {"another site", "/refresh", "application/x-www-form-urlencoded",
       "path=http%3A%2F%2Fevil.com%2F", "/"},
      {"scheme-relative", "/refresh", "application/x-www-form-urlencoded", "path=//evil.com/", "/"},
      {"backslash", "/refresh", "application/x-www-form-urlencoded", "path=/%5Cevil.com", "/"},
      {"query", "/refresh?path=/docs/", "", "", "/docs/"},
      {"body wins", "/refresh?path=/docs/", "application/x-www-form-urlencoded", "path=/x/y/",
       "/x/y/"},
      {"multipart", "/refresh", "multipart/form-data; boundary=b0undary", multipart,
       "/%E4%B8%AD%E6%96%87%E7%9B%AE%E5%BD%95/"},
  };
  // Taken after the start-up refresh, so its listing is not counted against the rows.
  int listings = emulator.ListingRequests();
  for (const auto& c : cases) {
    std::vector<std::string> headers;
    // The query row leaves the type empty and sends no form, so its path can come only from the
    // URL.
    if (!c.content_type.empty()) headers.push_back("Content-Type: " + c.content_type);
    HttpResponse r = Send("POST", server.URL(c.target), headers, c.body);
    EXPECT_EQ(r.status, 303) << c.name << ": " << r.body << r.error;
    EXPECT_EQ(r.headers["location"], c.location) << c.name;
    // The expected count grows by one per row. Send returns before the next post goes out, so no
    // two refreshes overlap and share a listing.
    EXPECT_EQ(emulator.ListingRequests(), ++listings) << c.name << ": one listing per refresh";
  }
}

TEST(ServerTest, PagesAppearOnceARefreshSucceeds) {
  // The first listing (the start-up refresh) is refused.
  CosEmulator emulator(kPageObjects, {"--fail-page", "1", "--fail-status", "403"});
  config::Config cfg = emulator.Config();
  // Receives the result of the start-up refresh. An engine is returned even though that refresh
  // failed, which lets the server run without a tree.
  Status first;
  auto engine = refreshedEngine(cfg, &first);
  ASSERT_NE(engine, nullptr);
  // Everything below rests on this failure; had the listing worked, the 503 checks would mean
  // nothing.
  ASSERT_FALSE(first.ok());
  RunningServer server(*engine, cfg);  // without retries: only the refresh below lists again

  // Until then every directory, even one that will not exist, is "not ready yet", not missing.
  for (const char* target : {"/", "/missing/", "/docs/?format=json", "/?q=top"}) {
    HttpResponse r = Send("GET", server.URL(target));
    EXPECT_EQ(r.status, 503) << target;
    EXPECT_EQ(r.headers["retry-after"], "1") << target;
    // The 503 page carries the reason the last listing failed, so a visitor sees why there is no
    // tree.
    EXPECT_NE(r.body.find("存储服务答复 HTTP 403（AccessDenied）"), std::string::npos)
        << target << ": " << r.body;
  }

  // This is the second listing; the emulator was told to refuse only the first.
  HttpResponse r = postRefresh(server, "path=/");
  EXPECT_EQ(r.status, 303) << r.body;
  r = Send("GET", server.URL("/"));
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("top.txt"), std::string::npos);
  // The same path answered 503 above. With a tree in place the server can tell that the directory
  // does not exist.
  EXPECT_EQ(Send("GET", server.URL("/missing/")).status, 404);
}

TEST(ServerTest, FailedRefreshAnswers500AndKeepsTheTree) {
  // The start-up refresh succeeds; the second listing is refused.
  CosEmulator emulator(kPageObjects, {"--fail-page", "2", "--fail-status", "403"});
  config::Config cfg = emulator.Config();
  auto engine = refreshedEngine(cfg);
  ASSERT_NE(engine, nullptr);
  RunningServer server(*engine, cfg);

  // Asks for the second listing, the one the emulator refuses with 403.
  HttpResponse r = postRefresh(server, "path=/docs/");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.headers["content-type"], "text/plain; charset=utf-8");
  // Visitors read the kind of failure, not the endpoint or the request id.
  EXPECT_EQ(r.body, "刷新索引失败: 存储服务答复 HTTP 403（AccessDenied）\n");

  // The tree from the start-up refresh must still be served; a failed listing may not replace or
  // empty it.
  r = Send("GET", server.URL("/docs/"));
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("readme.md"), std::string::npos);
}

// No server here listens and no listing is made; only the address handling is tested. That is why
// port 80 can be used without special rights.
TEST(ServerTest, NewAddressAndDisplayURL) {
  config::Config engine_cfg;
  engine_cfg.Bucket = tarnwick::testing::kEmulatorBucket;
  engine_cfg.Region = tarnwick::testing::kEmulatorRegion;
  auto engine = core::NewIndexEngine(engine_cfg);
  ASSERT_TRUE(engine.ok()) << engine.error().message();
  const struct {
    const char* configured;
    const char* address;
    const char* display;
  } cases[] = {
      {"", "127.0.0.1:8888", "http://127.0.0.1:8888"},
      {"   ", "127.0.0.1:8888", "http://127.0.0.1:8888"},
      {"  :9000  ", ":9000", "http://127.0.0.1:9000"},
      {"0.0.0.0:80", "0.0.0.0:80", "http://127.0.0.1:80"},
  };
  for (const auto& c : cases) {
    // Separate from engine_cfg: one engine serves all rows, while each row gets its own site and
    // server with its own address.
    config::Config cfg;
    cfg.WebServer.Address = c.configured;
    // The first star takes the pointer out of the result, the second reaches the engine itself.
    site::Site site(**engine, cfg);
    auto server = configuredServer(site, cfg);
    EXPECT_EQ(server->Address(), c.address) << "configured: '" << c.configured << "'";
    EXPECT_EQ(server->DisplayURL(), c.display) << "configured: '" << c.configured << "'";
  }
}

}  // namespace
}  // namespace tarnwick::webserver
