// `tarnwick --run` while a slow refresh lists: pages are answered meanwhile, and a client that
// leaves stops the listing. The server's I/O threads meet its refresh thread here, so these tests
// also run against a ThreadSanitizer build of the binary.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/cos_emulator.h"
#include "support/http_client.h"
#include "support/tarnwick_server.h"

namespace tarnwick {
namespace {

using testing::CosEmulator;
using testing::EmulatorObject;
using testing::HttpRequest;
using testing::TarnwickServer;

TEST(WebEndToEnd, PagesAnswerWhileASlowRefreshRuns) {
  std::vector<EmulatorObject> objects;
  for (int i = 0; i < 3000; ++i) objects.push_back({fmt::format("d/{:05}", i), i});
  CosEmulator emulator(objects, {"--page-delay-ms", "200"});
  TarnwickServer tarnwick(emulator);
  ASSERT_TRUE(tarnwick.WaitReady()) << tarnwick.Output();
  // Page requests go on while the refresh lists its three pages; every one must succeed.
  auto refresh = std::async(std::launch::async,
                            [&] { return tarnwick.Send("POST", "/refresh", "path=%2Fd%2F"); });
  while (refresh.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    EXPECT_EQ(tarnwick.Get("/d/").status, 200);
  }
  EXPECT_EQ(refresh.get().status, 303);
  EXPECT_EQ(tarnwick.Get("/d/").status, 200);
}

TEST(WebEndToEnd, ClientLeavingASlowRefreshStopsTheListing) {
  std::vector<EmulatorObject> objects;
  for (int i = 0; i < 30000; ++i) objects.push_back({fmt::format("k{:06}", i), i});
  CosEmulator emulator(objects, {"--page-delay-ms", "150"});
  TarnwickServer tarnwick(emulator);
  ASSERT_TRUE(tarnwick.WaitReady()) << tarnwick.Output();  // the first refresh lists 30 pages
  const int before = emulator.ListingRequests();

  HttpRequest request;
  request.method = "POST";
  request.url = tarnwick.URL("/refresh");
  request.timeout = std::chrono::milliseconds(400);  // the client gives up after ~3 pages
  EXPECT_EQ(testing::Send(request).status, 0);
  // The server gives up the refresh once it notices the client has gone, and logs why.
  bool logged = false;
  for (int i = 0; i < 1000 && !logged; ++i) {
    logged = tarnwick.File("logs/index.log").find("context canceled") != std::string::npos;
    if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(logged) << tarnwick.File("logs/index.log");
  EXPECT_LT(emulator.ListingRequests() - before, 30) << "the listing ran to its end";
  EXPECT_EQ(tarnwick.Get("/").status, 200) << "the first tree is still served";
}

}  // namespace
}  // namespace tarnwick
