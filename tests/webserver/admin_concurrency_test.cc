// The periodic refresh against the emulator (its periods on a manual clock), and the admin
// listener's /healthz and /metrics (the metrics read back by the Prometheus client library's own
// text parser), over a running server whose I/O and refresh threads meet.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "server_harness.h"
#include "support/cos_emulator.h"
#include "support/http_client.h"
#include "support/manual_clock.h"
#include "support/process.h"
#include "webserver/server.h"

namespace tarnwick::webserver {
namespace {

using tarnwick::testing::CosEmulator;
using tarnwick::testing::HttpResponse;
using tarnwick::testing::Send;
using testing_support::emulatorOn;
using testing_support::eventually;
using testing_support::refreshedEngine;
using testing_support::RunningServer;

TEST(PeriodicRefreshConcurrencyTest, NewObjectsAppearFailuresKeepTheTreeAndHealthFollows) {
  const int cos_port = tarnwick::testing::FreePort();
  config::Config cfg;
  {
    CosEmulator probe({});
    cfg = probe.Config();
  }
  cfg.Endpoint = fmt::format("http://127.0.0.1:{}", cos_port);
  cfg.Index.RefreshInterval = "1s";  // below the file's minimum: set in-process
  cfg.WebServer.AdminAddress = "127.0.0.1:0";
  tarnwick::testing::ManualClock clock;
  // The next period passes once the scheduler waits for it.
  auto nextPeriod = [&] {
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(std::chrono::seconds(1));
  };
  auto engine = core::NewIndexEngine(cfg, clock);
  ASSERT_TRUE(engine.ok());
  RunningServer server(**engine, cfg);
  const int admin_port = server.server().AdminPort();
  const std::string health = fmt::format("http://127.0.0.1:{}/healthz", admin_port);

  // No emulator yet: no tree, then a failed periodic refresh named in the reason.
  HttpResponse r = tarnwick::testing::Get(health);
  EXPECT_EQ(r.status, 503);
  EXPECT_TRUE(r.body.starts_with("no tree yet")) << r.body;
  nextPeriod();
  ASSERT_TRUE(eventually([&] { return (*engine)->Stats().failures >= 1; }));
  r = tarnwick::testing::Get(health);
  EXPECT_EQ(r.status, 503);
  EXPECT_NE(r.body.find("no tree yet; the last refresh failed at "), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("列出文件失败"), std::string::npos) << r.body;

  // The emulator comes up: the next period builds the tree without any request.
  auto emulator = emulatorOn(cos_port, {{"a.txt", 1}});
  nextPeriod();
  ASSERT_TRUE(eventually([&] { return tarnwick::testing::Get(server.URL("/")).status == 200; }));
  EXPECT_NE(tarnwick::testing::Get(server.URL("/")).body.find("a.txt"), std::string::npos);
  r = tarnwick::testing::Get(health);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "ok\n");

  // The emulator goes away: refreshes fail, the old tree stays in service and healthy.
  emulator.reset();
  const uint64_t failures = (*engine)->Stats().failures;
  nextPeriod();
  ASSERT_TRUE(eventually([&] { return (*engine)->Stats().failures > failures; }));
  r = tarnwick::testing::Get(server.URL("/"));
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("a.txt"), std::string::npos);
  EXPECT_EQ(tarnwick::testing::Get(health).status, 200);

  // It comes back with one more object: a later period picks it up.
  emulator = emulatorOn(cos_port, {{"a.txt", 1}, {"b.txt", 2}});
  nextPeriod();
  EXPECT_TRUE(eventually([&] {
    return tarnwick::testing::Get(server.URL("/")).body.find("b.txt") != std::string::npos;
  }));
  EXPECT_FALSE((*engine)->Stats().last_failed);
}

TEST(AdminConcurrencyTest, MetricsParsedByPrometheusClientAfterKnownTraffic) {
  // The second listing request (the button's refresh) fails, with a status the client does not
  // retry; the first (start-up) succeeds.
  CosEmulator emulator({{"docs/a.txt", 10}, {"docs/sub/b.txt", 20}, {"c.txt", 5}},
                       {"--fail-page", "2", "--fail-status", "403"});
  config::Config cfg = emulator.Config();
  cfg.WebServer.AdminAddress = "127.0.0.1:0";
  auto engine = refreshedEngine(cfg);
  ASSERT_NE(engine, nullptr);
  RunningServer server(*engine, cfg);
  const int admin_port = server.server().AdminPort();
  const std::string admin = fmt::format("http://127.0.0.1:{}", admin_port);

  // Three pages of / (one render, two cache hits), one 304, one 404, one failed refresh (500).
  HttpResponse page;
  for (int i = 0; i < 3; ++i) page = tarnwick::testing::Get(server.URL("/"));
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(Send("GET", server.URL("/"), {"If-None-Match: " + page.headers["etag"]}).status, 304);
  EXPECT_EQ(tarnwick::testing::Get(server.URL("/missing/")).status, 404);
  EXPECT_EQ(Send("POST", server.URL("/refresh"), {}, "").status, 500);

  // The admin listener shadows no bucket path and is not counted among the public answers.
  EXPECT_EQ(tarnwick::testing::Get(admin + "/").status, 404);
  EXPECT_EQ(Send("POST", admin + "/metrics").status, 405);
  EXPECT_EQ(tarnwick::testing::Get(server.URL("/healthz")).status, 308);  // a bucket path there
  HttpResponse metrics = tarnwick::testing::Get(admin + "/metrics");
  ASSERT_EQ(metrics.status, 200);
  EXPECT_EQ(metrics.headers["content-type"], "text/plain; version=0.0.4; charset=utf-8");

  // Each sample as "name{labels} value" in the parser's own reading.
  const char* kScript =
      "import sys\n"
      "from prometheus_client.parser import text_string_to_metric_families\n"
      "for f in text_string_to_metric_families(sys.stdin.read()):\n"
      "    for s in f.samples:\n"
      "        labels = ','.join(f'{k}={v}' for k, v in sorted(s.labels.items()))\n"
      "        print(f'{f.type} {s.name}{{{labels}}} {s.value:g}')\n";
  tarnwick::testing::ProcessOptions options;
  options.stdin_text = metrics.body;
  auto parsed = tarnwick::testing::RunProgram({"/usr/bin/python3", "-c", kScript}, options);
  ASSERT_EQ(parsed.exit_code, 0) << parsed.err << metrics.body;
  for (const char* want : {
           "gauge tarnwick_index_objects{} 3\n",
           "gauge tarnwick_index_directories{} 2\n",
           "gauge tarnwick_index_bytes{} 35\n",
           "counter tarnwick_refreshes_total{result=success} 1\n",
           "counter tarnwick_refreshes_total{result=failure} 1\n",
           "counter tarnwick_http_requests_total{code=200} 3\n",
           "counter tarnwick_http_requests_total{code=304} 1\n",
           "counter tarnwick_http_requests_total{code=308} 1\n",
           "counter tarnwick_http_requests_total{code=404} 1\n",
           "counter tarnwick_http_requests_total{code=500} 1\n",
           "counter tarnwick_page_cache_hits_total{} 3\n",
           "counter tarnwick_page_cache_misses_total{} 1\n",
       }) {
    EXPECT_NE(parsed.out.find(want), std::string::npos) << want << "in\n" << parsed.out;
  }
  for (const char* family :
       {"gauge tarnwick_last_refresh_duration_seconds{} ",
        "gauge tarnwick_last_refresh_timestamp_seconds{} ", "counter process_cpu_seconds_total{} ",
        "gauge process_open_fds{} ", "gauge process_resident_memory_bytes{} ",
        "gauge process_start_time_seconds{} "}) {
    EXPECT_NE(parsed.out.find(family), std::string::npos) << family << "in\n" << parsed.out;
  }
  // A failed button refresh with a tree in service: still healthy.
  EXPECT_EQ(tarnwick::testing::Get(admin + "/healthz").body, "ok\n");
}

}  // namespace
}  // namespace tarnwick::webserver
