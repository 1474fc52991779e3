// A refresh whose client leaves while its listing runs: the connection's watch on its client and
// the refresh scheduler's thread meet.
#include <gtest/gtest.h>

#include <chrono>

#include "core/engine.h"
#include "server_harness.h"
#include "support/cos_emulator.h"
#include "support/http_client.h"
#include "webserver/server.h"

namespace tarnwick::webserver {
namespace {

using tarnwick::testing::CosEmulator;
using tarnwick::testing::ObjectLines;
using testing_support::eventually;
using testing_support::RawConnection;
using testing_support::RunningServer;

TEST(RefreshDisconnectConcurrencyTest, ClientLeavingAbandonsTheRefresh) {
  // 30 pages of listing at 300 ms each: the refresh would run for about 9 seconds.
  CosEmulator emulator(ObjectLines(""), {"--generate", "30000", "--page-delay-ms", "300"});
  config::Config cfg = emulator.Config();
  auto engine = core::NewIndexEngine(cfg);
  ASSERT_TRUE(engine.ok());
  RunningServer server(**engine, cfg);

  {
    RawConnection c(server.port());
    c.Send("POST /refresh HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n");
    eventually([&] { return emulator.ListingRequests() >= 2; }, std::chrono::seconds(5));
    ASSERT_GE(emulator.ListingRequests(), 2) << "the refresh did not start listing";
  }  // the client disconnects here

  // The listing is counted (as a failure) once it has returned; it must end at its next check,
  // long before its 30 pages are through.
  eventually([&] { return (*engine)->Stats().failures != 0; }, std::chrono::seconds(20));
  ASSERT_EQ((*engine)->Stats().failures, 1u) << "the listing went on after the client left";
  EXPECT_TRUE((*engine)->Stats().last_failure.message().ends_with(": context canceled"))
      << (*engine)->Stats().last_failure.message();
  EXPECT_LT(emulator.ListingRequests(), 30);
  EXPECT_EQ(tarnwick::testing::Get(server.URL("/refresh")).status, 405) << "server still serves";
}

}  // namespace
}  // namespace tarnwick::webserver
