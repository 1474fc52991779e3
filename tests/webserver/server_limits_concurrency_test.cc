// The server against hostile and impatient clients, in-process with a bucket lister that blocks
// until released: shared refresh listings, cross-site posts, time-outs and the connection limit.
// These tests also run under ThreadSanitizer.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/engine.h"
#include "server_harness.h"
#include "support/blocking_lister.h"
#include "support/http_client.h"

namespace tarnwick::webserver {
namespace {

using tarnwick::testing::BlockingLister;
using tarnwick::testing::HttpResponse;
using tarnwick::testing::OneFileListing;
using tarnwick::testing::SendForm;
using tarnwick::testing::WaitQueuedRefreshes;
using testing_support::RawConnection;
using testing_support::RunningServer;
using testing_support::TestServerOptions;

// Shared fixture for the suites named by the aliases below. Nothing is listed before a test calls
// Release, so until then the engine has no tree and pages are answered 503.
class ServerLimitsTest : public ::testing::Test {
 protected:
  // Blocks until the server answers, so a post that has to wait for a listing must go through
  // postAsync, or the test could never reach its Release. The path goes into the form unescaped;
  // pass only characters that form encoding leaves alone.
  HttpResponse post(const std::string& path, std::vector<std::string> headers = {}) {
    return SendForm("POST", server_->URL("/refresh"), "path=" + path, std::move(headers));
  }
  // std::launch::async forces a thread of its own; a deferred call would not send anything before
  // get(). The path is copied because callers pass temporaries. The returned future waits in its
  // destructor for the request to end, so dropping it would make the call synchronous.
  std::future<HttpResponse> postAsync(const std::string& path) {
    return std::async(std::launch::async, [this, path] { return post(path); });
  }
  // Called by each test instead of from SetUp, so that limits and time-outs can be chosen first.
  // It must run before post, postAsync or any use of server_.
  void start(TestServerOptions options = {}) {
    server_ = std::make_unique<RunningServer>(engine_, cfg_, options);
  }

  // The order of these members matters: engine_ is built from lister_ and cfg_, and server_ refers
  // to engine_. Destruction runs backwards, so the server goes before the engine it uses.
  config::Config cfg_;
  std::shared_ptr<BlockingLister> lister_ = std::make_shared<BlockingLister>();
  core::IndexEngine engine_{lister_, cfg_};
  std::unique_ptr<RunningServer> server_;
};

using RefreshConcurrencyTest = ServerLimitsTest;

TEST_F(RefreshConcurrencyTest, ConcurrentPostsShareTheNextListingAndAllAnswer) {
  start();
  auto first = postAsync("/a/");
  // The first listing must be under way before the other posts arrive; a post sent earlier could
  // be served by it and change the counts below.
  ASSERT_TRUE(lister_->WaitStarted(1));
  std::vector<std::future<HttpResponse>> later;
  for (int i = 0; i < 5; ++i) later.push_back(postAsync("/b/"));
  later.push_back(postAsync("/" + std::string(9000, 'x') + "/"));  // too long for a Location
  // Five posts for /b/ and the long one make six. Releasing before all six are queued could let a
  // late one ask for a third listing.
  ASSERT_TRUE(WaitQueuedRefreshes(engine_, 6));

  // A cross-site post is refused at once and starts nothing.
  HttpResponse cross = post("/", {"Origin: http://evil.example"});
  EXPECT_EQ(cross.status, 403);
  EXPECT_EQ(cross.body, "禁止跨站刷新\n");
  // Each of the two headers is sent without the other, so either one alone must be enough for a
  // refusal.
  EXPECT_EQ(post("/", {"Sec-Fetch-Site: cross-site"}).status, 403);

  lister_->Release(OneFileListing("one.txt"));
  HttpResponse a = first.get();
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.headers["location"], "/a/");
  // The second listing starts only after the first has ended, and its single Release has to answer
  // all six waiting posts.
  ASSERT_TRUE(lister_->WaitStarted(2));
  lister_->Release(OneFileListing("two.txt"));
  for (size_t i = 0; i < later.size(); ++i) {
    HttpResponse r = later[i].get();
    EXPECT_EQ(r.status, 303);
    // Entries 0 to 4 asked for /b/. Entry 5 asked for a path of 9002 characters and is sent to /
    // instead, though its refresh still counts as done.
    EXPECT_EQ(r.headers["location"], i + 1 < later.size() ? "/b/" : "/");
  }
  // Seven accepted posts cost two listings: one for /a/ and one shared by the other six. The
  // refused posts add none.
  EXPECT_EQ(lister_->Started(), 2u);
  EXPECT_NE(tarnwick::testing::Get(server_->URL("/")).body.find("two.txt"), std::string::npos);
}

TEST_F(RefreshConcurrencyTest, AClientThatLeavesAbandonsItsListing) {
  start();
  RawConnection conn(server_->port());
  // Content-Length 7 matches "path=/x" exactly, so the request is complete and the refresh starts.
  conn.Send(
      "POST /refresh HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 7\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n\r\npath=/x");
  ASSERT_TRUE(lister_->WaitStarted(1));
  // No listing is ever released in this test, so the listing can end only by being abandoned after
  // this close.
  conn.Close();
  EXPECT_TRUE(lister_->WaitAbandoned(1));
}

TEST_F(RefreshConcurrencyTest, FramingProblemsAreRefusedBeforeTheBody) {
  start();
  struct Case {
    std::string request;
    std::string status_line;
  };
  // When chunked comes last the body's end can be found, but gzip is not supported: 501. With
  // chunked before gzip the end cannot be told: 400. The third case puts a second POST behind the
  // refused one; it must not be run as a request. HTTP/1.1 also demands exactly one Host, so none
  // and two both give 400.
  const Case cases[] = {
      {"POST /refresh HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
       "0\r\n\r\n",
       "HTTP/1.1 501 Not Implemented"},
      {"POST /refresh HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"POST /refresh HTTP/1.1\r\nTransfer-Encoding: gzip\r\nHost: h\r\n\r\n"
       "POST /refresh HTTP/1.1\r\nHost: h\r\n\r\n",
       "HTTP/1.1 501 Not Implemented"},
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const Case& c : cases) {
    RawConnection conn(server_->port());
    conn.Send(c.request);
    auto r = conn.ReadResponse();
    EXPECT_EQ(r.head.substr(0, r.head.find("\r\n")), c.status_line) << c.request;
    // After a framing error the server cannot know where the next request begins, so the
    // connection has to be closed, not reused.
    EXPECT_TRUE(conn.ClosedByServer()) << c.request;
  }
  EXPECT_EQ(lister_->Started(), 0u);  // no smuggled refresh ran
}

using TimeoutConcurrencyTest = ServerLimitsTest;

TEST_F(TimeoutConcurrencyTest, SilentSlowAndIdleClientsAreClosedButRefreshesWait) {
  TestServerOptions options;
  options.timeouts.header = std::chrono::milliseconds(300);
  options.timeouts.body = std::chrono::milliseconds(300);
  options.timeouts.idle = std::chrono::milliseconds(300);
  start(options);

  // A refresh outlasting every time-out is still answered: it waits for the server.
  RawConnection refresh(server_->port());
  refresh.Send(
      "POST /refresh HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 6\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\n\r\npath=/");
  // Starting the refresh first makes it older than every client below, each of which is waited for
  // in turn.
  ASSERT_TRUE(lister_->WaitStarted(1));

  RawConnection silent(server_->port());
  EXPECT_TRUE(silent.ClosedByServer());
  RawConnection partial_header(server_->port());
  // The blank line that ends the header is left out, so the server keeps waiting for more of it.
  partial_header.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  EXPECT_TRUE(partial_header.ClosedByServer());
  RawConnection paused_body(server_->port());
  // Only 5 of the 10 announced bytes are sent, which leaves the server waiting inside the body.
  paused_body.Send("POST /refresh HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\npath=");
  EXPECT_TRUE(paused_body.ClosedByServer());
  RawConnection kept_alive(server_->port());
  kept_alive.Send("GET /nothing/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // Reading the answer first shows that a 503 does not end the connection; the close checked next
  // comes from the idle time-out.
  EXPECT_NE(kept_alive.ReadResponse().head.find("503"), std::string::npos);  // no tree yet
  EXPECT_TRUE(kept_alive.ClosedByServer());

  // Every time-out above has passed since the refresh began; its client still gets the answer.
  lister_->Release(OneFileListing("f.txt"));
  auto answer = refresh.ReadResponse();
  EXPECT_EQ(answer.head.substr(0, answer.head.find("\r\n")), "HTTP/1.1 303 See Other");
  // The time-outs must not have cancelled the listing either, only closed the other clients.
  EXPECT_EQ(lister_->Abandoned(), 0u);
}

using ConnectionLimitConcurrencyTest = ServerLimitsTest;

// Which connection goes first is the registry's rule, tested on its own; here the whole server
// keeps to its limit and still answers a newcomer.
TEST_F(ConnectionLimitConcurrencyTest, AnIdleConnectionMakesRoomForANewVisitor) {
  TestServerOptions options;
  options.connection_limit = 4;
  start(options);
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (size_t i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<RawConnection>(server_->port()));
    idle.back()->Send("GET /nothing/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Each answer is read in full so that the connection turns idle while staying open, filling
    // all 4 places.
    EXPECT_NE(idle.back()->ReadResponse().head.find("503"), std::string::npos);
  }
  const ConnectionRegistry& registry = server_->server().Connections();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // A client can have its answer before the registry counts the connection as waiting, so this
  // polls, for at most 20 seconds.
  while (registry.Waiting() < 4 && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  ASSERT_GE(registry.Waiting(), 4u) << "open: " << registry.Size();

  // This is the fifth connection against a limit of 4.
  HttpResponse visitor = tarnwick::testing::Get(server_->URL("/nothing/"));
  EXPECT_EQ(visitor.status, 503);  // answered (there is no tree yet)
  // One held connection was closed to make room for it.
  std::vector<pollfd> fds;
  for (auto& c : idle) fds.push_back(pollfd{c->fd(), POLLIN, 0});
  // A closed socket becomes readable, so poll returns as soon as one held connection is closed, or
  // gives 0 after 20 seconds.
  ASSERT_GT(::poll(fds.data(), fds.size(), 20000), 0) << "no held connection was closed";
  size_t closed = 0;
  for (size_t i = 0; i < idle.size(); ++i) {
    // ClosedByServer waits on a connection that is still open, so only sockets with an event are
    // asked. fds and idle share their indexes.
    if (fds[i].revents != 0 && idle[i]->ClosedByServer()) ++closed;
  }
  EXPECT_GE(closed, 1u);
  // The closed connection leaves the registry just after its socket closes.
  const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (registry.Size() > 4 && std::chrono::steady_clock::now() < settle) {
    std::this_thread::yield();
  }
  EXPECT_LE(registry.Size(), 4u);
}

}  // namespace
}  // namespace tarnwick::webserver
