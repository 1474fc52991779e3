// A server whose bucket does not answer at first (the emulator not yet listening, or a lister that
// fails) over real sockets, while the tries for a first tree run beside its answers, their
// pauses on a manual clock.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/engine.h"
#include "core/refresh_scheduler.h"
#include "server_harness.h"
#include "support/blocking_lister.h"
#include "support/cos_emulator.h"
#include "support/http_client.h"
#include "support/manual_clock.h"
#include "support/process.h"

namespace tarnwick::webserver {
namespace {

using core::RetryDelay;
using tarnwick::testing::BlockingLister;
using tarnwick::testing::CosEmulator;
using tarnwick::testing::Get;
using tarnwick::testing::HttpResponse;
using tarnwick::testing::ManualClock;
using tarnwick::testing::OneFileListing;
using tarnwick::testing::Send;
using testing_support::emulatorOn;
using testing_support::eventually;
using testing_support::refreshedEngine;
using testing_support::RunningServer;
using testing_support::TestServerOptions;

TestServerOptions retrying() {
  TestServerOptions options;
  options.site.retry_until_tree = true;
  return options;
}

// The pause before the next try passes, once the scheduler waits for it.
void passPause(ManualClock& clock, std::chrono::seconds pause) {
  ASSERT_TRUE(clock.WaitForWaiters(1));
  clock.Advance(pause);
}

TEST(FirstTreeRetryConcurrencyTest, PagesAnswer503UntilTheBucketAnswersThenTheTreeIsServed) {
  const int cos_port = tarnwick::testing::FreePort();
  config::Config cfg;
  {
    CosEmulator probe({});
    cfg = probe.Config();
  }
  cfg.Endpoint = fmt::format("http://127.0.0.1:{}", cos_port);  // nothing listens there yet
  cfg.WebServer.AdminAddress = "127.0.0.1:0";
  Status startup;
  ManualClock clock;
  auto engine = refreshedEngine(cfg, &startup, clock);
  ASSERT_NE(engine, nullptr);
  ASSERT_FALSE(startup.ok());
  RunningServer server(*engine, cfg, retrying());
  const int admin_port = server.server().AdminPort();
  const std::string health = fmt::format("http://127.0.0.1:{}/healthz", admin_port);

  // Pages, JSON and searches: 503, when to come back, and why in words free of the endpoint.
  const struct {
    const char* target;
    const char* accept;
    const char* content_type;
  } cases[] = {
      {"/", "", "text/html; charset=utf-8"},
      {"/docs/?format=json", "", "application/json; charset=utf-8"},
      {"/docs/", "Accept: application/json", "application/json; charset=utf-8"},
      {"/?q=a", "", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> headers;
    if (*c.accept) headers.push_back(c.accept);
    HttpResponse r = Send("GET", server.URL(c.target), headers);
    EXPECT_EQ(r.status, 503) << c.target;
    EXPECT_EQ(r.headers["content-type"], c.content_type) << c.target;
    const int retryAfter = std::atoi(r.headers["retry-after"].c_str());
    EXPECT_TRUE(retryAfter >= 1 && retryAfter <= 60) << c.target << ": " << retryAfter;
    EXPECT_NE(r.body.find("索引尚未就绪"), std::string::npos) << c.target << ": " << r.body;
    EXPECT_NE(r.body.find("无法从存储服务取得文件列表"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("127.0.0.1"), std::string::npos) << c.target << ": " << r.body;
  }

  // The page's refresh button tries at once; still failing, it answers that page again.
  HttpResponse posted = Send("POST", server.URL("/refresh?path=/docs/"));
  EXPECT_EQ(posted.status, 503);
  EXPECT_FALSE(posted.headers["retry-after"].empty());
  EXPECT_NE(posted.body.find("<input type=\"hidden\" name=\"path\" value=\"/docs/\">"),
            std::string::npos)
      << posted.body;
  EXPECT_EQ(posted.body.find("127.0.0.1"), std::string::npos) << posted.body;

  // /healthz tells operators the whole error, and the retries go on by themselves: wait for the
  // first to have failed too.
  passPause(clock, RetryDelay(1));
  ASSERT_TRUE(eventually([&] {
    return Get(health).body.find("; retrying: attempt 3 ") != std::string::npos;
  })) << Get(health).body;
  HttpResponse r = Get(health);
  EXPECT_EQ(r.status, 503);
  EXPECT_TRUE(r.body.starts_with("no tree yet; the last refresh failed at ")) << r.body;
  EXPECT_NE(r.body.find(fmt::format("127.0.0.1:{}", cos_port)), std::string::npos) << r.body;

  // The bucket answers: a later try brings the tree in, without any request.
  auto emulator = emulatorOn(cos_port, {{"docs/a.txt", 1}});
  passPause(clock, RetryDelay(2));
  ASSERT_TRUE(eventually([&] { return Get(health).status == 200; }, std::chrono::seconds(90)))
      << Get(health).body;
  // The tries end once the scheduler has taken in the try's success, just after the tree.
  EXPECT_TRUE(eventually([&] { return !server.site().FirstTreeProgress().retrying; }));
  r = Get(server.URL("/docs/"));
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("a.txt"), std::string::npos);
  EXPECT_EQ(Get(server.URL("/missing/")).status, 404);
  // Every failed try is counted among the refreshes.
  const core::RefreshStats stats = engine->Stats();
  EXPECT_GE(stats.failures, 2u);  // the start-up refresh and at least one retry
  EXPECT_NE(Get(fmt::format("http://127.0.0.1:{}/metrics", admin_port))
                .body.find(fmt::format("tarnwick_refreshes_total{{result=\"failure\"}} {}\n",
                                       stats.failures)),
            std::string::npos);
}

TEST(FirstTreeRetryConcurrencyTest, APostedRefreshThatBringsATreeEndsTheRetries) {
  config::Config cfg;
  auto lister = std::make_shared<BlockingLister>();
  ManualClock clock;
  core::IndexEngine engine(lister, cfg, clock);
  lister->Release(Error("down"));  // the start-up refresh
  ASSERT_FALSE(engine.Refresh(utils::Context::WithTimeout(std::chrono::seconds(20))).ok());
  RunningServer server(engine, cfg, retrying());

  // The first retry lists through the gate like any refresh; a post meanwhile waits for the next.
  passPause(clock, RetryDelay(1));
  ASSERT_TRUE(lister->WaitStarted(2));
  EXPECT_TRUE(server.site().FirstTreeProgress().retrying);
  auto posted = std::async(std::launch::async, [&] {
    return Send("POST", server.URL("/refresh"), {tarnwick::testing::kFormContentType});
  });
  ASSERT_TRUE(tarnwick::testing::WaitQueuedRefreshes(engine, 1));
  lister->Release(Error("still down"));
  ASSERT_TRUE(lister->WaitStarted(3));
  lister->Release(OneFileListing("one.txt"));

  EXPECT_EQ(posted.get().status, 303);
  EXPECT_FALSE(server.site().FirstTreeProgress().retrying);
  HttpResponse r = Get(server.URL("/"));
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("one.txt"), std::string::npos);
}

TEST(FirstTreeRetryConcurrencyTest, StoppingTheServerCancelsARunningTry) {
  config::Config cfg;
  auto lister = std::make_shared<BlockingLister>();
  ManualClock clock;
  core::IndexEngine engine(lister, cfg, clock);
  lister->Release(Error("down"));
  ASSERT_FALSE(engine.Refresh(utils::Context::WithTimeout(std::chrono::seconds(20))).ok());
  auto server = std::make_unique<RunningServer>(engine, cfg, retrying());
  passPause(clock, RetryDelay(1));
  ASSERT_TRUE(lister->WaitStarted(2));

  server.reset();  // returns only once the retries have stopped
  EXPECT_TRUE(lister->WaitAbandoned(1));
  EXPECT_EQ(lister->Started(), 2u);
}

}  // namespace
}  // namespace tarnwick::webserver
