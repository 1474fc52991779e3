// The server's HTTP transport: keep-alive, limits and listening.
#include <gtest/gtest.h>
#include <netdb.h>

#include <iostream>
#include <string>
#include <thread>

#include "server_harness.h"
#include "site/site.h"
#include "support/cos_emulator.h"
#include "support/http_client.h"
#include "webserver/server.h"

namespace tarnwick::webserver {
namespace {

using tarnwick::testing::CosEmulator;
using tarnwick::testing::ObjectLines;
using testing_support::configuredServer;
using testing_support::RawConnection;
using testing_support::refreshedEngine;
using testing_support::RunningServer;

const ObjectLines kObjects(
    "docs/readme.md\t120\t2024-03-05T01:07:02Z\n"
    "top.txt\t5\t2024-03-05T01:07:02Z\n");

// Takes the text before the first line break. An empty head, as from a connection closed without
// an answer, gives an empty string, which then fails the comparison.
std::string statusLine(const RawConnection::Response& r) {
  return r.head.substr(0, r.head.find("\r\n"));
}

// Gives each test its own emulator, a tree listed from it and a running server.
class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emulator_ = std::make_unique<CosEmulator>(kObjects);
    cfg_ = emulator_->Config();
    engine_ = refreshedEngine(cfg_);
    // A fatal failure in SetUp keeps the test body from running, so tests may use engine_ and
    // server_ without checking them.
    ASSERT_NE(engine_, nullptr);
    server_ = std::make_unique<RunningServer>(*engine_, cfg_);
  }

  // Destroyed in reverse order: the server first, then the engine it serves from, and the emulator
  // behind them last.
  std::unique_ptr<CosEmulator> emulator_;
  config::Config cfg_;
  std::unique_ptr<core::IndexEngine> engine_;
  std::unique_ptr<RunningServer> server_;
};

TEST_F(TransportTest, KeepAlivePipeliningAndHead) {
  RawConnection c(server_->port());
  // Three requests in one write; the HEAD answer must announce its length without a body, or
  // the answers after it would be misread.
  c.Send(
      "GET /docs HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
      "HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  auto first = c.ReadResponse();
  EXPECT_EQ(statusLine(first), "HTTP/1.1 308 Permanent Redirect");
  EXPECT_NE(first.head.find("Location: /docs/\r\n"), std::string::npos) << first.head;
  // The flag tells the reader not to wait for a body. Without it, the reader would take the first
  // 19 bytes of the next answer as this one's.
  auto head = c.ReadResponse(/*toHead=*/true);
  EXPECT_EQ(statusLine(head), "HTTP/1.1 405 Method Not Allowed");
  // 19 is the length of "method not allowed\n", the body that another refused method would get.
  EXPECT_NE(head.head.find("Content-Length: 19\r\n"), std::string::npos) << head.head;
  auto page = c.ReadResponse();
  EXPECT_EQ(statusLine(page), "HTTP/1.1 200 OK");
  EXPECT_NE(page.body.find("top.txt"), std::string::npos);

  // The connection stays usable until the client asks to close it.
  c.Send("GET /docs/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  auto last = c.ReadResponse();
  EXPECT_EQ(statusLine(last), "HTTP/1.1 200 OK");
  EXPECT_NE(last.body.find("readme.md"), std::string::npos);
  // Connection: close was sent with the last request, so the close must follow that answer and not
  // replace it.
  EXPECT_TRUE(c.ClosedByServer());

  // HTTP/1.0 without keep-alive: one answer, then the server closes.
  RawConnection old(server_->port());
  // HTTP/1.0 does not require a Host header, so its absence is no error here, unlike in HTTP/1.1.
  old.Send("GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(statusLine(old.ReadResponse()), "HTTP/1.0 200 OK");
  EXPECT_TRUE(old.ClosedByServer());
}

TEST_F(TransportTest, RequestsOverTheLimitsGet4xxAndServingGoesOn) {
  // The large header has 10000 bytes against a limit of 8192. The large body announces 2000000
  // bytes against 1048576 but sends only 100000, so the refusal must come from the announced
  // length, without waiting for the rest.
  const struct {
    const char* name;
    std::string request;
    const char* status_line;
    const char* body;
  } cases[] = {
      {"header over 8 KiB",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(10000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", "431 Request Header Fields Too Large\n"},
      {"body over 1 MiB",
       "POST /refresh HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2000000\r\n\r\n" +
           std::string(100000, 'x'),
       "HTTP/1.1 413 Payload Too Large", "413 Request Entity Too Large\n"},
      {"malformed request line", "GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "400 Bad Request\n"},
  };
  for (const auto& c : cases) {
    // Every case needs a new connection, because the server closes it after refusing the request.
    RawConnection conn(server_->port());
    conn.Send(c.request);
    auto r = conn.ReadResponse();
    EXPECT_EQ(statusLine(r), c.status_line) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
    EXPECT_TRUE(conn.ClosedByServer()) << c.name;
  }
  // Through a real client too, and the server keeps serving afterwards.
  tarnwick::testing::HttpRequest big;
  big.url = server_->URL("/");
  big.headers = {"X-Big: " + std::string(20000, 'b')};
  EXPECT_EQ(tarnwick::testing::Send(big).status, 431);
  // The refusals above may cost their own connections only; a normal request must still be
  // answered.
  EXPECT_EQ(tarnwick::testing::Get(server_->URL("/")).status, 200);
}

TEST_F(TransportTest, ExpectContinueBody) {
  RawConnection c(server_->port());
  // Only the header is sent. Its length of 11 is that of "path=/docs/", which is held back until
  // the server asks for it.
  c.Send(
      "POST /refresh HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 11\r\n\r\n");
  // An interim answer has no body, so it is read like the answer to a HEAD. The final answer comes
  // separately on the same connection.
  auto interim = c.ReadResponse(/*toHead=*/true);
  EXPECT_EQ(statusLine(interim), "HTTP/1.1 100 Continue");
  c.Send("path=/docs/");
  auto r = c.ReadResponse();
  EXPECT_EQ(statusLine(r), "HTTP/1.1 303 See Other");
  EXPECT_NE(r.head.find("Location: /docs/\r\n"), std::string::npos) << r.head;
}

TEST_F(TransportTest, ListenFailuresReturnTheReason) {
  // The running server holds its port.
  config::Config busy = cfg_;
  // Reusing the port of the server from SetUp makes the bind fail for certain, without relying on
  // a fixed port being taken.
  busy.WebServer.Address = fmt::format("127.0.0.1:{}", server_->port());
  site::Site busySite(*engine_, busy);
  Status st = configuredServer(busySite, busy)->Start();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(),
            fmt::format("listen tcp 127.0.0.1:{}: bind: address already in use", server_->port()));

  config::Config malformed = cfg_;
  // There is no colon and so no port; the address is refused for its form, and the message names
  // the address instead of a bind error.
  malformed.WebServer.Address = "127.0.0.1";
  site::Site malformedSite(*engine_, malformed);
  st = configuredServer(malformedSite, malformed)->Start();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "listen tcp: address 127.0.0.1: missing port in address");
}

// True when the system's resolver knows `host`.
bool resolves(const char* host) {
  addrinfo* found = nullptr;
  // getaddrinfo returns 0 on success, and only then is there a list to free. The caller needs just
  // a yes or no, so the addresses are not kept.
  if (::getaddrinfo(host, nullptr, nullptr, &found) != 0) return false;
  ::freeaddrinfo(found);
  return true;
}

TEST_F(TransportTest, ListensOnAllInterfacesAndOnNames) {
  // The empty host stands for all interfaces; localhost checks that a name is resolved before
  // binding.
  for (const char* host : {"", "localhost"}) {
    if (*host != '\0' && !resolves(host)) {
      // A bare system without a hosts file may not know the name at all; nothing to listen on.
      std::cout << "skipping '" << host << "': the name does not resolve here\n";
      continue;
    }
    config::Config cfg = cfg_;
    // Port 0 lets the system pick a free port, so runs cannot collide. The blanks around the
    // address check that it is trimmed before it is split.
    cfg.WebServer.Address = fmt::format(" {}:0 ", host);
    site::Site site(*engine_, cfg);
    auto server = configuredServer(site, cfg);
    // Listen comes before the thread starts, so the real port is known and a client may connect at
    // once; the system holds the connection until Serve accepts it.
    auto port = server->Listen();
    ASSERT_TRUE(port.ok()) << "host '" << host << "': " << port.error().message();
    // Serve keeps its thread until Stop is called, so it cannot run on the test's own.
    std::thread serving([&] { (void)server->Serve(); });
    // A name is asked for by name: where no hosts file maps it, it may resolve to ::1 only.
    const std::string url = fmt::format("http://{}:{}/", *host == '\0' ? "127.0.0.1" : host, *port);
    EXPECT_EQ(tarnwick::testing::Get(url).status, 200) << "host '" << host << "'";
    // Stop has to come before join, or join would wait forever. The thread must be joined before
    // the round ends, since destroying a joinable std::thread ends the process.
    server->Stop();
    serving.join();
  }
}

}  // namespace
}  // namespace tarnwick::webserver
