// Pre-signed file links on a private bucket: the emulator checks their query-string signature.
#include "core/cos/presign.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "server_harness.h"
#include "support/cos_emulator.h"
#include "support/http_client.h"
#include "webserver/server.h"

namespace tarnwick::webserver {
namespace {

using tarnwick::testing::CosEmulator;
using tarnwick::testing::Get;
using testing_support::refreshedEngine;
using testing_support::RunningServer;

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The link is taken from a served page and fetched as a browser would; four variants that are
// unsigned, altered, out of date or signed with another key must be refused.
TEST(PresignedLinksTest, PageLinkDownloadsTamperedExpiredAndUnsignedRefused) {
  CosEmulator emulator(std::vector<tarnwick::testing::EmulatorObject>{{"docs/报告 1.pdf", 64}},
                       {"--private-objects"});
  config::Config cfg = emulator.Config();
  cfg.Links.PresignExpiry = "1h";
  auto engine = refreshedEngine(cfg);
  ASSERT_NE(engine, nullptr);
  RunningServer server(*engine, cfg);

  const auto page = Get(server.URL("/docs/"));
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find(cfg.SecretKey), std::string::npos);
  std::smatch m;
  const std::regex link("href=\"(http://127\\.0\\.0\\.1:[0-9]+/[^\"]+)\"");
  ASSERT_TRUE(std::regex_search(page.body, m, link)) << page.body;
  std::string url = m[1];
  // The href is HTML-escaped, so its ampersands must be turned back before the query can be used.
  // A pass makes url four characters shorter, so the loop ends.
  for (size_t at; (at = url.find("&amp;")) != std::string::npos;) url.replace(at, 5, "&");
  EXPECT_NE(url.find("q-ak=" + cfg.SecretId), std::string::npos) << url;
  const auto signedNow = unixNow();
  const auto ok = Get(url);
  EXPECT_EQ(ok.status, 200) << url << "\n" << ok.body;
  EXPECT_EQ(ok.body.size(), 64u);

  const std::string base = url.substr(0, url.find('?'));
  std::string tampered = url;
  // Picks a character unlike the one there: a trailing 0 becomes 1, anything else 0. A fixed
  // replacement could equal the old character and leave the link valid.
  tampered[tampered.size() - 1] = tampered.back() == '0' ? '1' : '0';
  const std::string host = fmt::format("127.0.0.1:{}", emulator.Port());
  // The expired link starts 7200 s back and lasts 3600 s, so it ended an hour ago although its key
  // is right. The wrong-key link is still within its hour, which leaves the signature as the
  // ground for refusal.
  const struct {
    const char* name;
    std::string url;
    const char* code;
  } refused[] = {
      {"unsigned", base, "AccessDenied"},
      {"tampered", tampered, "SignatureDoesNotMatch"},
      {"expired",
       base + "?" +
           core::PresignQuery(cfg.SecretId, cfg.SecretKey, host, "docs/报告 1.pdf",
                              signedNow - 7200, 3600),
       "Request has expired"},
      {"wrong key",
       base + "?" +
           core::PresignQuery(cfg.SecretId, "AnotherSecretKey000000", host, "docs/报告 1.pdf",
                              signedNow, 3600),
       "SignatureDoesNotMatch"},
  };
  // The status is 403 in all four cases, so the text in the body is what shows which check
  // refused.
  for (const auto& c : refused) {
    const auto r = Get(c.url);
    EXPECT_EQ(r.status, 403) << c.name;
    EXPECT_NE(r.body.find(c.code), std::string::npos) << c.name << ": " << r.body;
  }
}

}  // namespace
}  // namespace tarnwick::webserver
