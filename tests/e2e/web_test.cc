// `tarnwick --run` as a user runs it: the built binary in a fresh working directory, listing the
// local COS emulator, spoken to over HTTP on 127.0.0.1.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/cos_emulator.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/tarnwick_server.h"
#include "support/temp_dir.h"

namespace tarnwick {
namespace {

using testing::BackgroundProcess;
using testing::CosEmulator;
using testing::EmulatorObject;
using testing::HttpResponse;
using testing::TarnwickServer;

// Sizes and names sit on edges: 1023 stays in bytes, just under 1024, while 1536 / 1024 prints as
// 1.5 KB. `folder/` is an empty object whose key ends in a slash, and it does not count as a file.
// The directories `a..b/` and ` padded /` exist only as key prefixes, and their pages are expected
// to answer 404.
const std::vector<EmulatorObject> kObjects = {
    {"docs/guide.pdf", 2048},    {"docs/api/v1.html", 10}, {"photos/2023/a b.jpg", 1536},
    {"photos/2023/报告.png", 5}, {"a..b/x.txt", 1},        {" padded /y.txt", 1},
    {"readme.txt", 1023},        {"folder/", 0},
};

// One server instance goes through startup, pages, redirects, refused methods and refreshes in
// turn. The log is read last because it must already hold the lines of the earlier steps.
TEST(WebEndToEnd, ServesTheIndexWithItsRoutes) {
  CosEmulator emulator(kObjects);
  TarnwickServer tarnwick(emulator);
  ASSERT_TRUE(tarnwick.WaitReady()) << tarnwick.Output();
  EXPECT_NE(tarnwick.Output().find(fmt::format("✅ 配置加载成功\n")), std::string::npos);
  EXPECT_NE(tarnwick.Output().find(
                fmt::format("🌐 Web 索引服务已准备就绪: http://127.0.0.1:{}\n", tarnwick.Port())),
            std::string::npos)
      << tarnwick.Output();

  HttpResponse root = tarnwick.Get("/");
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.headers["content-type"], "text/html; charset=utf-8");
  // The header must equal the body's length in bytes, not characters, which matters because the
  // page holds multi-byte UTF-8 text.
  EXPECT_EQ(root.headers["content-length"], std::to_string(root.body.size()));
  // The last text is the counter-example: it is the message of an empty directory, so it must be
  // absent from a root that has entries.
  for (const char* text : {"<title>根目录</title>", "href=\"/docs/\"", "href=\"/photos/\"",
                           "readme.txt", "1023 B", "当前目录为空"}) {
    bool want = std::string(text) != "当前目录为空";
    EXPECT_EQ(root.body.find(text) != std::string::npos, want) << text;
  }
  HttpResponse year = tarnwick.Get("/photos/2023/");
  EXPECT_EQ(year.status, 200);
  // A file links straight to the bucket's endpoint with its whole key escaped as one segment: the
  // slashes of `photos/2023/a b.jpg` become %2F and the blank becomes %20.
  EXPECT_NE(year.body.find(emulator.Endpoint() + "/photos%2F2023%2Fa%20b.jpg"), std::string::npos);
  EXPECT_NE(year.body.find("1.5 KB"), std::string::npos);
  EXPECT_NE(year.body.find("href=\"/photos/\""), std::string::npos) << "parent link";

  // An empty location or body means that the row does not check it. The two redirects differ:
  // adding the missing slash answers 308 and drops the query, so `/docs?x=1` goes to `/docs/`,
  // while tidying a path answers 301 and keeps it, so `//docs/./api/?q=1` goes to
  // `/docs/api/?q=1`.
  const struct {
    std::string method, path;
    long status;
    std::string location, body;
  } cases[] = {
      {"GET", "/docs", 308, "/docs/", ""},
      {"GET", "/docs?x=1", 308, "/docs/", ""},
      {"GET", "//docs/./api/?q=1", 301, "/docs/api/?q=1", ""},
      {"GET", "/readme.txt/", 404, "", "404 page not found\n"},
      {"GET", "/nothing/", 404, "", "404 page not found\n"},
      {"GET", "/a..b/", 404, "", "404 page not found\n"},
      {"GET", "/%20padded%20/", 404, "", "404 page not found\n"},
      {"HEAD", "/", 405, "", ""},
      {"POST", "/", 405, "", "method not allowed\n"},
      {"GET", "/refresh", 405, "", "method not allowed\n"},
  };
  for (const auto& c : cases) {
    HttpResponse r = tarnwick.Send(c.method, c.path);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    if (!c.location.empty()) {
      EXPECT_EQ(r.headers["location"], c.location) << c.path;
    }
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.method << " " << c.path;
    }
  }

  // The form's path decides where the browser goes after a refresh. A missing path or one that
  // leads to another host falls back to `/`; `//evil.com` starts with a slash, yet a browser would
  // read it as a host name.
  const struct {
    std::string body, location;
  } refreshes[] = {
      {"", "/"},
      {"path=%2Fphotos%2F2023%2F", "/photos/2023/"},
      {"path=%2F%2Fevil.com", "/"},
      {"path=http%3A%2F%2Fevil.com%2F", "/"},
  };
  for (const auto& c : refreshes) {
    HttpResponse r = tarnwick.Send("POST", "/refresh", c.body);
    EXPECT_EQ(r.status, 303) << c.body << " " << r.body;
    EXPECT_EQ(r.headers["location"], c.location) << c.body;
  }
  std::string index_log = tarnwick.File("logs/index.log");
  EXPECT_NE(index_log.find(fmt::format("Web 索引服务监听: 127.0.0.1:{}", tarnwick.Port())),
            std::string::npos)
      << index_log;
  // Eight objects are listed but seven are counted, since `folder/` is left out.
  EXPECT_NE(index_log.find("共获取到 7 个文件"), std::string::npos) << index_log;
}

TEST(WebEndToEnd, FailedRefreshesKeepWhatIsServed) {
  // Listing requests 1 and 3 are refused (403 is never retried).
  CosEmulator emulator(kObjects, {"--fail-page", "1", "--fail-status", "403"});
  TarnwickServer tarnwick(emulator);
  // The server becomes ready although its first listing was refused, so readiness here means that
  // it listens, not that it has a tree.
  ASSERT_TRUE(tarnwick.WaitReady()) << tarnwick.Output();
  EXPECT_NE(tarnwick.Output().find("⚠️ 首次刷新索引失败: 列出文件失败: "),
            std::string::npos)
      << tarnwick.Output();
  // Not ready yet (503), unless the server's own retry a second later already brought the tree
  // (ready_test.cc follows the retries).
  HttpResponse missing = tarnwick.Get("/");
  EXPECT_TRUE(missing.status == 503 || missing.status == 200) << missing.status;

  EXPECT_EQ(tarnwick.Send("POST", "/refresh", "path=%2F").status, 303);
  // The 503 allowed above is no longer accepted: after a refresh that answered 303 a tree must be
  // in service.
  EXPECT_EQ(tarnwick.Get("/").status, 200);
}

TEST(WebEndToEnd, RefreshFailureAnswers500AndTheOldTreeStays) {
  // Eight objects fit in one listing request, so startup uses up request 1 and succeeds, and the
  // POST below makes request 2, the refused one.
  CosEmulator emulator(kObjects, {"--fail-page", "2", "--fail-status", "403"});
  TarnwickServer tarnwick(emulator);
  ASSERT_TRUE(tarnwick.WaitReady()) << tarnwick.Output();
  HttpResponse failed = tarnwick.Send("POST", "/refresh", "path=%2Fdocs%2F");
  EXPECT_EQ(failed.status, 500);
  // The visitor reads what kind of failure it was; the log keeps the endpoint and request id.
  EXPECT_EQ(failed.body, "刷新索引失败: 存储服务答复 HTTP 403（AccessDenied）\n");
  // The directory named in the failed refresh is still answered from the tree that startup loaded.
  EXPECT_EQ(tarnwick.Get("/docs/").status, 200);
  const std::string log = tarnwick.File("logs/index.log");
  EXPECT_NE(log.find("刷新索引失败: 列出文件失败: COS 请求失败: HTTP 403"), std::string::npos)
      << log;
  EXPECT_NE(log.find("RequestId"), std::string::npos) << log;
}

TEST(WebEndToEnd, ListenAddressForms) {
  CosEmulator emulator(kObjects);
  // Blanks around a port-only address: every interface, announced on the loopback address.
  TarnwickServer padded(emulator, "  :{}  ");
  ASSERT_TRUE(padded.WaitReady()) << padded.Output();
  EXPECT_NE(padded.Output().find(
                fmt::format("🌐 Web 索引服务已准备就绪: http://127.0.0.1:{}\n", padded.Port())),
            std::string::npos)
      << padded.Output();
  EXPECT_EQ(padded.Get("/").status, 200);

  // The same port again: serving fails with the system's reason, and the process ends by itself.
  TarnwickServer second(emulator, "127.0.0.1:{}", padded.Port());
  // This instance cannot get the port, so the test waits for the failure line instead of for
  // readiness.
  ASSERT_TRUE(second.Process().WaitForOutput("❌ Web 服务异常退出: ")) << second.Output();
  EXPECT_NE(second.Output().find("address already in use"), std::string::npos) << second.Output();
  // The message comes before the process ends, so its exit is polled for up to 100 x 50 ms, about
  // five seconds.
  for (int i = 0; i < 100 && second.Process().Running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(second.Process().Running());
}

}  // namespace
}  // namespace tarnwick
