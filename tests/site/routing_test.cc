/*
 * Checks how a method and a raw target become a Route: a directory to show, a refresh to run, or a
 * reply that is ready at once. It also covers the redirect replies themselves and the choice of
 * where a visitor goes after a refresh. Paths are decoded and cleaned before they are judged, and
 * escaped again when they go into a Location, so most rows pair a raw spelling with its decoded or
 * re-escaped form.
 */
#include "site/routing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::site {
namespace {

// Redirects for other methods than GET may have no body, so a null one reads as empty.
std::string bodyOf(const Reply& reply) { return reply.body ? *reply.body : ""; }

// The order of the checks shows in the rows. A bad escape gives 400 before the slash is looked at
// ("/bad%2"); the canonical check precedes the method check; and the method check precedes the
// slash redirect, so POST /docs is 405 and not 308. Cleaning works on the decoded path:
// "/x%2F%2Fy/" becomes "/x//y/" and is sent to "/x/y/".
TEST(RouteRequestTest, RedirectsAndErrors) {
  const struct {
    const char* method;
    const char* target;
    int status;
    const char* location;  // "" when the answer has none
    const char* body;      // checked for error answers only
  } cases[] = {
      // The trailing slash: 308, query dropped, escaped location.
      {"GET", "/docs", 308, "/docs/", ""},
      {"GET", "/docs?sort=1", 308, "/docs/", ""},
      {"GET", "/%E4%B8%AD%E6%96%87", 308, "/%E4%B8%AD%E6%96%87/", ""},
      {"GET", "/my%20docs", 308, "/my%20docs/", ""},
      {"GET", "/a%3Fb", 308, "/a%3Fb/", ""},
      {"GET", "/100%25", 308, "/100%25/", ""},
      // Non-canonical paths: 301 to the cleaned path, query kept, trailing slash as sent.
      {"GET", "//a/./b/?q=1", 301, "/a/b/?q=1", ""},
      {"GET", "/a//b", 301, "/a/b", ""},
      {"GET", "/a/../b/", 301, "/b/", ""},
      {"GET", "/..", 301, "/", ""},
      {"GET", "/a/%2e%2e/", 301, "/", ""},
      {"GET", "/x%2F%2Fy/", 301, "/x/y/", ""},
      // The canonical check comes before the method check and before the refresh route.
      {"HEAD", "//a/", 301, "/a/", ""},
      {"POST", "/./refresh", 301, "/refresh", ""},
      // Methods.
      {"HEAD", "/", 405, "", "method not allowed\n"},
      {"POST", "/", 405, "", "method not allowed\n"},
      {"DELETE", "/docs/", 405, "", "method not allowed\n"},
      {"POST", "/docs", 405, "", "method not allowed\n"},
      {"GET", "/refresh", 405, "", "method not allowed\n"},
      {"PUT", "/refresh?path=/", 405, "", "method not allowed\n"},
      // Names that cannot be opened.
      {"GET", "/a..b/", 404, "", "404 page not found\n"},
      {"GET", "/x/..y/", 404, "", "404 page not found\n"},
      {"GET", "/%20/", 404, "", "404 page not found\n"},
      {"GET", "/a/%09%20/", 404, "", "404 page not found\n"},
      {"GET", "/%20..%20/", 404, "", "404 page not found\n"},
      {"GET", "/%20.%20/", 404, "", "404 page not found\n"},
      // Targets that are not paths.
      {"GET", "/bad%zz/", 400, "", "400 Bad Request\n"},
      {"GET", "/bad%2", 400, "", "400 Bad Request\n"},
      {"OPTIONS", "*", 400, "", "400 Bad Request\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Route route = RouteRequest(c.method, c.target);
    // Route has fields for every kind; reply is read only after kind says kReply.
    ASSERT_EQ(route.kind, Route::Kind::kReply);
    EXPECT_EQ(route.reply.status, c.status);
    EXPECT_EQ(route.reply.location, c.location);
    if (c.status >= 400) {
      EXPECT_EQ(bodyOf(route.reply), c.body);
      EXPECT_EQ(route.reply.content_type, "text/plain; charset=utf-8");
    }
  }
}

// cleaned_path keeps the blanks of a name while segments are trimmed: "/%20a%20/b/" gives "/ a /b"
// but {"a", "b"}. The root has no segments. "/refresh/" with its slash is an ordinary folder; only
// "/refresh" is the refresh route.
TEST(RouteRequestTest, DirectoryRoutes) {
  const struct {
    const char* target;
    const char* cleaned;
    std::vector<std::string> segments;
  } cases[] = {
      {"/", "/", {}},
      {"/?x=1", "/", {}},
      {"/docs/", "/docs", {"docs"}},
      {"/photos/2023/", "/photos/2023", {"photos", "2023"}},
      {"/%E4%B8%AD%E6%96%87/", "/中文", {"中文"}},
      {"/a%2Fb/", "/a/b", {"a", "b"}},  // an escaped slash separates like a plain one
      {"/%20a%20/b/", "/ a /b", {"a", "b"}},
      {"/%E3%80%80x%C2%A0/", "/\u3000x\u00a0", {"x"}},  // Unicode white space is trimmed too
      {"/refresh/", "/refresh", {"refresh"}},
      {"/a.b/", "/a.b", {"a.b"}},
      {"/%3Cscript%3E/", "/<script>", {"<script>"}},
      {"http://example.com/x/", "/x", {"x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Route route = RouteRequest("GET", c.target);
    // On a mismatch the status of the reply is printed, which tells which check turned the target
    // away.
    ASSERT_EQ(route.kind, Route::Kind::kDirectory) << route.reply.status;
    EXPECT_EQ(route.cleaned_path, c.cleaned);
    EXPECT_EQ(route.segments, c.segments);
  }
}

// The query is handed on undecoded, so that an escaped "&" or "=" inside a value can't be taken
// for a separator before the query is split.
TEST(RouteRequestTest, RefreshRouteKeepsRawQuery) {
  Route route = RouteRequest("POST", "/refresh?path=%2Fx%2F&a=b");
  ASSERT_EQ(route.kind, Route::Kind::kRefresh);
  EXPECT_EQ(route.query, "path=%2Fx%2F&a=b");

  route = RouteRequest("POST", "/refresh");
  ASSERT_EQ(route.kind, Route::Kind::kRefresh);
  EXPECT_EQ(route.query, "");
}

// The link text is the status's own phrase, Permanent Redirect for 308 and Moved Permanently for
// 301. HEAD gets the content type without the body, and POST gets neither.
TEST(RedirectReplyTest, BodyOnlyForGet) {
  Reply get = RedirectReply(308, "/a%20b/", "GET");
  EXPECT_EQ(get.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(bodyOf(get), "<a href=\"/a%20b/\">Permanent Redirect</a>.\n\n");

  Reply head = RedirectReply(301, "/a/", "HEAD");
  EXPECT_EQ(head.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(bodyOf(head), "");

  Reply post = RedirectReply(303, "/x/?a&b", "POST");
  EXPECT_EQ(post.location, "/x/?a&b");
  EXPECT_EQ(post.content_type, "");
  EXPECT_EQ(bodyOf(post), "");

  // The link text is escaped even though locations built here never need it.
  EXPECT_EQ(bodyOf(RedirectReply(301, "/?q=\"<&>", "GET")),
            "<a href=\"/?q=&#34;&lt;&amp;&gt;\">Moved Permanently</a>.\n\n");
}

// Browsers read "//host" and also "/\host" as another site, so both fall back to "/", as does
// whatever doesn't start with a slash. Accepted paths are cleaned and escaped, which also keeps a
// line break from ending the header. A missing trailing slash is not added.
TEST(RefreshRedirectTargetTest, OnlyPathsOfThisSite) {
  const struct {
    const char* value;
    const char* want;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"/x/y/", "/x/y/"},
      {"/x/y", "/x/y"},
      {"//evil.com", "/"},
      {"//evil.com/x/", "/"},
      {"/\\evil", "/"},
      {"/\\/evil.com", "/"},
      {"http://evil.com", "/"},
      {"https://evil.com/x/", "/"},
      {"javascript:alert(1)", "/"},
      {"evil/", "/"},
      {"/x/../y/", "/y/"},
      {"/./x//y/", "/x/y/"},
      {"/中文/", "/%E4%B8%AD%E6%96%87/"},
      {"/a b/", "/a%20b/"},
      {"/\t/evil.com", "/%09/evil.com"},  // browsers drop tabs: escaped, it stays one path
      {"/a?b#c/", "/a%3Fb%23c/"},         // the form sends decoded paths; "?" is part of a name
      {"/x\r\nSet-Cookie: a=b", "/x%0D%0ASet-Cookie:%20a=b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RefreshRedirectTarget(c.value), c.want) << "value: " << c.value;
  }
}

TEST(RefreshRedirectTargetTest, TargetsTooLongForALocationHeaderGoToTheRoot) {
  // One slash at each end plus kMaxRedirectTarget - 2 letters is exactly the limit, which still
  // passes; the next line is one byte longer and goes to the root.
  const std::string longest = "/" + std::string(kMaxRedirectTarget - 2, 'a') + "/";
  EXPECT_EQ(RefreshRedirectTarget(longest), longest);
  EXPECT_EQ(RefreshRedirectTarget("/" + std::string(kMaxRedirectTarget - 1, 'a') + "/"), "/");
  // The limit holds for the escaped form: 3,000 Chinese characters are 27,000 bytes escaped.
  std::string chinese = "/";
  // Each character is 3 bytes and each byte takes 3 characters escaped, 9 in all. With the two
  // slashes that makes 27,002, so this check needs kMaxRedirectTarget to stay below that.
  for (int i = 0; i < 3000; ++i) chinese += "中";
  EXPECT_EQ(RefreshRedirectTarget(chinese + "/"), "/");
}

}  // namespace
}  // namespace tarnwick::site
