// Framing and origin checks of request headers.
#include "site/request_checks.h"

#include <gtest/gtest.h>

namespace tarnwick::site {
namespace {

// A list made up of chunked alone passes. A well-formed list with a coding other than chunked
// gives 501, but a chunked that is repeated or not last gives 400, as does a list without a single
// name. HTTP/1.1 needs exactly one Host.
TEST(RequestChecksTest, TransferEncodingAndHost) {
  struct Case {
    unsigned version;
    // Each element is one header value, so {"chunked", "chunked"} is two headers and
    // {"chunked,chunked"} one header with two codings; both forms must be judged alike.
    std::vector<std::string_view> codings;
    size_t hosts;
    int status;  // 0: accepted
  };
  const Case cases[] = {
      {11, {}, 1, 0},
      {11, {"chunked"}, 1, 0},
      {11, {" Chunked "}, 1, 0},
      {11, {"gzip"}, 1, 501},
      {11, {"gzip, chunked"}, 1, 501},
      {11, {"identity"}, 1, 501},
      {11, {"chunked, gzip"}, 1, 400},
      {11, {"chunked", "chunked"}, 1, 400},
      {11, {"chunked,chunked"}, 1, 400},
      {11, {""}, 1, 400},
      {11, {" , "}, 1, 400},
      {11, {}, 0, 400},
      {11, {}, 2, 400},
      {10, {}, 0, 0},  // HTTP/1.0 needs no Host
      {10, {"chunked"}, 0, 0},
  };
  for (const Case& c : cases) {
    // The result tests false when the framing is accepted, which is why the status is read only in
    // the other branch, after the ASSERT.
    auto problem = CheckFraming(c.version, c.codings, c.hosts);
    const std::string label =
        ::testing::PrintToString(c.codings) + " hosts " + std::to_string(c.hosts);
    if (c.status == 0) {
      EXPECT_FALSE(problem) << label;
    } else {
      ASSERT_TRUE(problem) << label;
      EXPECT_EQ(problem->status, c.status) << label;
      EXPECT_EQ(problem->message, c.status == 400 ? "400 Bad Request" : "501 Not Implemented");
    }
  }
}

TEST(RequestChecksTest, CrossSiteRefresh) {
  struct Case {
    // Absent and empty are different here: without an Origin the request may pass, but an Origin
    // that is there and empty counts as cross-site.
    std::optional<std::string_view> origin;
    std::string_view fetch_site;
    std::string_view host;
    bool cross;
  };
  const Case cases[] = {
      {std::nullopt, "", "127.0.0.1:8888", false},  // curl, scripts
      {"http://127.0.0.1:8888", "same-origin", "127.0.0.1:8888", false},
      {"HTTP://Example.COM", "", "example.com", false},
      {"http://example.com:80", "", "example.com", false},
      {"http://example.com", "", "example.com:80", false},
      {"https://example.com", "", "example.com", false},  // behind a TLS proxy
      {"https://example.com", "", "example.com:443", false},
      {"http://[::1]:8888", "", "[::1]:8888", false},
      {std::nullopt, "same-site", "a.example.com", false},
      {std::nullopt, "cross-site", "127.0.0.1:8888", true},
      {"http://127.0.0.1:8888", "cross-site", "127.0.0.1:8888", true},
      {"http://evil.example", "", "127.0.0.1:8888", true},
      {"http://127.0.0.1:9999", "", "127.0.0.1:8888", true},
      {"http://127.0.0.1", "", "127.0.0.1:8888", true},
      {"https://example.com", "", "example.com:80", true},
      {"null", "", "127.0.0.1:8888", true},
      {"", "", "127.0.0.1:8888", true},
      {"http://127.0.0.1:8888/path", "", "127.0.0.1:8888", true},
      {"ftp://127.0.0.1:8888", "", "127.0.0.1:8888", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsCrossSiteRequest(c.origin, c.fetch_site, c.host), c.cross)
        << c.origin.value_or("(none)") << " / " << c.fetch_site << " / " << c.host;
  }
}

}  // namespace
}  // namespace tarnwick::site
