// `tarnwick --run` started before its bucket answers: it serves at once, answers 503 until a tree
// is in service, tries again by itself and serves the tree once the bucket answers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/cos_emulator.h"
#include "support/http_client.h"
#include "support/tarnwick_server.h"

namespace tarnwick {
namespace {

using testing::CosEmulator;
using testing::EmulatorObject;
using testing::HttpResponse;
using testing::TarnwickServer;

const std::vector<EmulatorObject> kObjects = {{"docs/guide.pdf", 2048}, {"readme.txt", 1023}};

TEST(ReadyEndToEnd, ServesTheTreeOnceTheBucketAnswersWithoutARefresh) {
  // At first the bucket refuses the server's signature: it checks another key.
  auto refusing =
      std::make_unique<CosEmulator>(kObjects, std::vector<std::string>{"--secret-key", "Other0"});
  TarnwickServer tarnwick(*refusing);
  ASSERT_TRUE(tarnwick.WaitReady()) << tarnwick.Output();
  EXPECT_NE(tarnwick.Output().find(
                "⚠️ 首次刷新索引失败: 列出文件失败: COS 请求失败: HTTP 403"),
            std::string::npos)
      << tarnwick.Output();

  HttpResponse page = tarnwick.Get("/docs/");
  EXPECT_EQ(page.status, 503);
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
  EXPECT_GE(std::atoi(page.headers["retry-after"].c_str()), 1) << page.headers["retry-after"];
  EXPECT_NE(page.body.find("存储服务答复 HTTP 403（SignatureDoesNotMatch）"), std::string::npos)
      << page.body;
  EXPECT_EQ(page.body.find("RequestId"), std::string::npos) << page.body;
  HttpResponse json = tarnwick.Get("/?format=json");
  EXPECT_EQ(json.status, 503);
  EXPECT_TRUE(json.body.starts_with("{\"error\": \"索引尚未就绪\"")) << json.body;

  // Each later failure is one log line, with the pause before the next try.
  ASSERT_TRUE(tarnwick.Process().WaitForOutput(
      "第 2 次刷新索引失败: 列出文件失败: COS 请求失败: HTTP 403", std::chrono::seconds(30)))
      << tarnwick.Output();

  // The bucket comes round on the same port: a later try puts the tree in service.
  const int cos_port = refusing->Port();
  refusing.reset();
  CosEmulator bucket(kObjects, {"--port", std::to_string(cos_port)});
  ASSERT_EQ(bucket.Port(), cos_port);
  ASSERT_TRUE(tarnwick.Process().WaitForOutput("索引刷新完成", std::chrono::seconds(90)))
      << tarnwick.Output();
  HttpResponse root = tarnwick.Get("/");
  EXPECT_EQ(root.status, 200);
  EXPECT_NE(root.body.find("readme.txt"), std::string::npos);
  EXPECT_EQ(tarnwick.Get("/nothing/").status, 404);
  EXPECT_NE(tarnwick.File("logs/index.log").find("第 2 次刷新索引失败: "), std::string::npos);
}

}  // namespace
}  // namespace tarnwick
