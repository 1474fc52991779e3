// Pages read over real HTTP while refreshes run beside them on the same server.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "server_harness.h"
#include "support/cos_emulator.h"
#include "support/http_client.h"
#include "webserver/server.h"

namespace tarnwick::webserver {
namespace {

using tarnwick::testing::CosEmulator;
using tarnwick::testing::HttpResponse;
using tarnwick::testing::Send;
using testing_support::eventually;
using testing_support::kPageObjects;
using testing_support::postRefresh;
using testing_support::refreshedEngine;
using testing_support::RunningServer;

TEST(PagesDuringRefreshConcurrencyTest, PagesServedWhileRefreshesRunAndBothRefreshesSucceed) {
  // Every listing answer is delayed, so both refreshes are still running while pages are read.
  CosEmulator emulator(kPageObjects, {"--page-delay-ms", "400"});
  config::Config cfg = emulator.Config();
  auto engine = refreshedEngine(cfg);
  ASSERT_NE(engine, nullptr);
  RunningServer server(*engine, cfg);

  const int listings_before = emulator.ListingRequests();
  HttpResponse refreshes[2];
  std::thread a([&] { refreshes[0] = postRefresh(server, "path=/docs/"); });
  std::thread b([&] { refreshes[1] = postRefresh(server, "path=/"); });
  // Wait until the first listing is under way (the second refresh waits for the next one), then
  // read pages in parallel with them.
  EXPECT_TRUE(eventually([&] { return emulator.ListingRequests() >= listings_before + 1; }));
  std::atomic<int> pages_ok{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      for (int k = 0; k < 5; ++k) {
        if (Send("GET", server.URL("/docs/")).status == 200) ++pages_ok;
      }
    });
  }
  for (auto& t : readers) t.join();
  a.join();
  b.join();
  EXPECT_EQ(pages_ok.load(), 20);
  EXPECT_EQ(refreshes[0].status, 303);
  EXPECT_EQ(refreshes[0].headers["location"], "/docs/");
  EXPECT_EQ(refreshes[1].status, 303);
  EXPECT_EQ(refreshes[1].headers["location"], "/");
  EXPECT_EQ(Send("GET", server.URL("/docs/guide/")).status, 200);
}

}  // namespace
}  // namespace tarnwick::webserver
