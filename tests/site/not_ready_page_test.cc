// The answer while no tree is in service: what visitors are told of a failed refresh, and the page
// and JSON forms of the 503.
#include "site/not_ready_page.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace tarnwick::site {
namespace {

TEST(NotReadyPageTest, VisitorsAreToldTheKindOfFailureWithoutHostsOrRequests) {
  const struct {
    const char* error;
    const char* want;
  } cases[] = {
      {"列出文件失败: COS 请求失败: HTTP 403, AccessDenied: Access Denied. (RequestId: "
       "NjVmZGQxYjFfOTAw)",
       "存储服务答复 HTTP 403（AccessDenied）"},
      {"列出文件失败: COS 请求失败: HTTP 404, NoSuchBucket (RequestId: NjVm)",
       "存储服务答复 HTTP 404（NoSuchBucket）"},
      {"列出文件失败: COS 请求失败: HTTP 502: <html>bad gateway at 10.0.0.5</html>",
       "存储服务答复 HTTP 502"},
      {"列出文件失败: COS 请求失败: HTTP 503, <b>x</b> at 10.0.0.5: y", "存储服务答复 HTTP 503"},
      {"列出文件失败: Get \"https://examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com/"
       "?max-keys=1000\": Could not resolve host: "
       "examplebucket-1250000000.cos.ap-guangzhou.myqcloud.com",
       "无法从存储服务取得文件列表"},
      {"列出文件失败: Get \"http://10.0.0.5:9000/?max-keys=1000\": context deadline exceeded",
       "列出存储桶超时"},
      {"列出文件失败: context deadline exceeded", "列出存储桶超时"},
      {"列出文件失败: 无法解析 COS 列表响应: 缺少 ListBucketResult", "存储服务的答复无法识别"},
      {"列出文件失败: COS 列表分页异常: 截断的页面既无 NextMarker 也无对象，无法继续",
       "存储服务的答复无法识别"},
      {"列出文件失败: 10.0.0.5 said no", "列出存储桶失败"},
  };
  for (const auto& c : cases) EXPECT_EQ(VisitorReason(c.error), c.want) << c.error;
}

TEST(NotReadyPageTest, PageAndJsonAnswer503WithRetryAfterAndAreNotStored) {
  const std::vector<std::string> segments = {"docs", "<b>"};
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
    const std::string name = std::string(c.json ? "json " : "page ") + c.reason;
    EXPECT_EQ(r.status, 503) << name;
    EXPECT_EQ(r.retry_after, "7") << name;
    EXPECT_EQ(r.content_type, c.content_type) << name;
    EXPECT_EQ(r.cache_control, "no-store") << name;
    EXPECT_EQ(r.vary, "Accept") << name;
    EXPECT_TRUE(r.etag.empty() && r.last_modified.empty()) << name;
    ASSERT_NE(r.body, nullptr) << name;
    for (const std::string& part : c.want) {
      EXPECT_NE(r.body->find(part), std::string::npos) << name << ": " << part << "\n" << *r.body;
    }
    EXPECT_EQ(r.body->find("<script>"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace tarnwick::site
