// The answer while no tree is in service: the page and JSON forms of the 503 (what visitors are
// told of a failed refresh is visitor_reason_test.cc's).
#include "site/not_ready_page.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tarnwick::site {
namespace {

TEST(NotReadyPageTest, PageAndJsonAnswer503WithRetryAfterAndAreNotStored) {
  // The last segment becomes the title and is markup on purpose, so the page has to show it as
  // &lt;b&gt;.
  const std::vector<std::string> segments = {"docs", "<b>"};
  // Each entry of want has to occur somewhere in the body. The JSON cases list the complete object
  // with its line break, which shows that an empty reason drops the "reason" key instead of
  // sending an empty one.
  const struct {
    bool json;
    const char* reason;
    const char* content_type;
    std::vector<std::string> want;
  } cases[] = {
      {false,
       "列出存储桶超时",
       "text/html; charset=utf-8",
       {"<title>&lt;b&gt;</title>", "action=\"/refresh\"", "<b>索引尚未就绪</b>",
        "最近一次刷新失败：列出存储桶超时。", "请 7 秒后刷新本页。", "</html>\n"}},
      {false, "", "text/html; charset=utf-8", {"索引尚未就绪", "正在首次列出存储桶。"}},
      {false, "a<script>", "text/html; charset=utf-8", {"a&lt;script&gt;"}},
      {true,
       "列出存储桶超时",
       "application/json; charset=utf-8",
       {"{\"error\": \"索引尚未就绪\", \"reason\": \"列出存储桶超时\", \"retry_after\": 7}\n"}},
      {true,
       "",
       "application/json; charset=utf-8",
       {"{\"error\": \"索引尚未就绪\", \"retry_after\": 7}\n"}},
  };
  for (const auto& c : cases) {
    const Reply r = NotReadyReply(segments, "/docs/<b>", c.json, c.reason, std::chrono::seconds(7));
    // The form and the reason together tell the cases apart in a failure message.
    const std::string name = std::string(c.json ? "json " : "page ") + c.reason;
    EXPECT_EQ(r.status, 503) << name;
    // The wait is sent as a plain number of seconds, the same 7 that the page text and the JSON
    // carry.
    EXPECT_EQ(r.retry_after, "7") << name;
    EXPECT_EQ(r.content_type, c.content_type) << name;
    EXPECT_EQ(r.cache_control, "no-store") << name;
    EXPECT_EQ(r.vary, "Accept") << name;
    // With neither an ETag nor a modification time, a client has nothing to revalidate this
    // temporary answer with.
    EXPECT_TRUE(r.etag.empty() && r.last_modified.empty()) << name;
    ASSERT_NE(r.body, nullptr) << name;
    for (const std::string& part : c.want) {
      EXPECT_NE(r.body->find(part), std::string::npos) << name << ": " << part << "\n" << *r.body;
    }
    // Matters most for the reason "a<script>", which would open a script element if it were copied
    // in unescaped.
    EXPECT_EQ(r.body->find("<script>"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace tarnwick::site
