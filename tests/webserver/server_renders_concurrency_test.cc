// Searches and huge folders through real sockets against an in-process server: the render queue's
// bound, searches that leave, time out or wait to be shed, shared walks, and the page of a huge
// folder rendered once and kept compressed only. The render pool's threads are held busy with work
// of the test's own, so every request's place in the queue is known. These tests also run under
// ThreadSanitizer.
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/engine.h"
#include "server_harness.h"
#include "site/page.h"
#include "support/blocking_lister.h"
#include "support/http_client.h"
#include "support/pool_gate.h"

namespace tarnwick::webserver {
namespace {

using site::CachedPage;
using site::kDeferredRenderRows;
using site::RenderDirectoryPage;
using site::RenderPool;
using tarnwick::testing::BlockingLister;
using tarnwick::testing::HttpResponse;
using testing_support::eventually;
using testing_support::RawConnection;
using testing_support::RunningServer;
using testing_support::TestServerOptions;

constexpr size_t kHugeFolderFiles = kDeferredRenderRows + 500;

std::vector<core::FileInfo> listing() {
  std::vector<core::FileInfo> files;
  for (int i = 0; i < 50; ++i) {
    files.push_back({"docs/report-" + std::to_string(i) + ".txt", i, "2024-01-01T00:00:00.000Z"});
  }
  for (size_t i = 0; i < kHugeFolderFiles; ++i) {
    files.push_back({"huge/upload-" + std::to_string(100000 + i) + ".bin", static_cast<int64_t>(i),
                     "2024-01-01T00:00:00.000Z"});
  }
  return files;
}

std::string unbrotli(const std::string& data) {
  std::string out(64 << 20, '\0');
  size_t n = out.size();
  EXPECT_EQ(BrotliDecoderDecompress(data.size(), reinterpret_cast<const uint8_t*>(data.data()), &n,
                                    reinterpret_cast<uint8_t*>(out.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  out.resize(n);
  return out;
}

class ServerRendersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lister_->Release(listing());
    ASSERT_TRUE(engine_.Refresh(utils::Context::WithTimeout(std::chrono::seconds(60))).ok());
  }
  void TearDown() override { gate_.Open(); }

  // Starts the server with `threads` render threads, each held busy by the test until gate_ opens.
  void start(TestServerOptions options, size_t threads = 1) {
    options.site.render_threads = threads;
    server_ = std::make_unique<RunningServer>(engine_, cfg_, options);
    ASSERT_TRUE(gate_.Hold(renders(), threads, std::make_shared<const CachedPage>()));
  }
  RenderPool& renders() { return server_->site().Renders(); }
  std::future<HttpResponse> getAsync(const std::string& target,
                                     std::vector<std::string> headers = {}) {
    return std::async(std::launch::async, [url = server_->URL(target), headers] {
      return tarnwick::testing::Get(url, headers);
    });
  }
  static std::string search(const std::string& text) {
    return "GET /?q=" + text + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  }

  // The gate goes last: the render threads that wait at it end with the server.
  config::Config cfg_;
  std::shared_ptr<BlockingLister> lister_ = std::make_shared<BlockingLister>();
  core::IndexEngine engine_{lister_, cfg_};
  // Before the server: the held work may still read it while the server stops.
  tarnwick::testing::PoolGate<RenderPool> gate_;
  std::unique_ptr<RunningServer> server_;
};

using RenderQueueConcurrencyTest = ServerRendersTest;

TEST_F(RenderQueueConcurrencyTest, IdenticalSearchesShareOneWalkAndAFullQueueAnswers503) {
  TestServerOptions options;
  options.site.max_queued_renders = 1;
  start(options);
  auto first = getAsync("/?q=report");
  auto second = getAsync("/?q=report");
  ASSERT_TRUE(eventually([&] { return renders().Waiting() == 1 + 2; }));  // the hold and both
  EXPECT_EQ(renders().Queued(), 1u) << "the same search waits once";

  const HttpResponse refused = tarnwick::testing::Get(server_->URL("/?q=other"));
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.headers.at("retry-after"), "2");
  EXPECT_EQ(refused.body, "503 服务繁忙，请稍后再试\n");
  EXPECT_EQ(tarnwick::testing::Get(server_->URL("/docs/")).status, 200)
      << "pages are answered while the queue is full";

  gate_.Open();
  const HttpResponse a = first.get(), b = second.get();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(b.status, 200);
  EXPECT_EQ(a.body, b.body);
  EXPECT_NE(a.body.find("找到 50 个结果"), std::string::npos);
}

TEST_F(RenderQueueConcurrencyTest, ASearchWhoseClientLeavesIsDropped) {
  start({});
  {
    RawConnection gone(server_->port());
    gone.Send(search("report"));
    ASSERT_TRUE(eventually([&] { return renders().Queued() == 1; }));
  }
  EXPECT_TRUE(eventually([&] { return renders().Queued() == 0; }))
      << "the search of a client that left still waits";
}

TEST_F(RenderQueueConcurrencyTest, ASearchPastItsDeadlineIsAnswered503) {
  TestServerOptions options;
  options.site.search_timeout = std::chrono::milliseconds(300);
  start(options);
  const HttpResponse late = tarnwick::testing::Get(server_->URL("/?q=report"));
  EXPECT_EQ(late.status, 503);
  EXPECT_EQ(late.headers.at("retry-after"), "5");
  EXPECT_EQ(late.body, "503 搜索超时，请稍后再试\n");
  EXPECT_TRUE(eventually([&] { return renders().Queued() == 0; }));
}

TEST_F(RenderQueueConcurrencyTest, ConnectionsWaitingForSearchesAreShedForANewVisitor) {
  TestServerOptions options;
  options.connection_limit = 4;
  start(options);
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 4; ++i) {
    held.push_back(std::make_unique<RawConnection>(server_->port()));
    held.back()->Send(search("report-" + std::to_string(i)));
  }
  const ConnectionRegistry& registry = server_->server().Connections();
  ASSERT_TRUE(eventually([&] { return registry.Waiting() == 4 && renders().Queued() == 4; }));

  EXPECT_EQ(tarnwick::testing::Get(server_->URL("/docs/")).status, 200);
  std::vector<pollfd> fds;
  for (auto& c : held) fds.push_back(pollfd{c->fd(), POLLIN, 0});
  ASSERT_GT(::poll(fds.data(), fds.size(), 20000), 0) << "no waiting search was shed";
  EXPECT_TRUE(eventually([&] { return renders().Queued() < 4; }))
      << "a shed connection's search still waits";
}

// A server stopped while clients wait for searches, queued and joined, leaves nothing behind (the
// sanitizer build checks for leaks) and every client gets 503 or a closed connection.
TEST_F(RenderQueueConcurrencyTest, StoppingWithSearchesWaitingLeavesNothingBehind) {
  start({});
  std::vector<std::unique_ptr<RawConnection>> waiting;
  for (const char* text : {"report-1", "report-1", "report-2"}) {
    waiting.push_back(std::make_unique<RawConnection>(server_->port()));
    waiting.back()->Send(search(text));
  }
  ASSERT_TRUE(eventually([&] { return renders().Waiting() == 1 + 3 && renders().Queued() == 2; }));
  server_.reset();
  for (auto& client : waiting) {
    const RawConnection::Response r = client->ReadResponse();
    if (!r.head.empty()) {
      EXPECT_EQ(r.head.rfind("HTTP/1.1 503", 0), 0u) << r.head;
    }
  }
}

using HugeFolderConcurrencyTest = ServerRendersTest;

TEST_F(HugeFolderConcurrencyTest, RenderedOnceKeptCompressedOnlyAndServedInEveryCoding) {
  TestServerOptions options;
  options.site.max_whole_page = 1 << 20;  // the huge folder's page is some 5 MB
  start(options);
  // Simultaneous requests wait for one render, which runs once the test's hold ends.
  auto br = getAsync("/huge/", {"Accept-Encoding: br"});
  auto gz = getAsync("/huge/", {"Accept-Encoding: gzip"});
  ASSERT_TRUE(eventually([&] { return renders().Waiting() == 1 + 2; }));
  EXPECT_EQ(renders().Queued(), 1u);
  EXPECT_EQ(tarnwick::testing::Get(server_->URL("/docs/")).status, 200)
      << "small pages are answered while a huge one waits";
  gate_.Open();
  const HttpResponse brotli = br.get(), gzip = gz.get();
  ASSERT_EQ(brotli.status, 200);
  ASSERT_EQ(gzip.status, 200);
  EXPECT_EQ(brotli.headers.at("content-encoding"), "br");
  EXPECT_EQ(gzip.headers.at("content-encoding"), "gzip");

  auto dir = engine_.GetFolder(std::vector<std::string>{"huge"});
  ASSERT_TRUE(dir.has_value());
  const std::string expected = RenderDirectoryPage({"huge"}, "/huge", *dir, cfg_);
  ASSERT_GT(expected.size(), options.site.max_whole_page);
  EXPECT_EQ(unbrotli(brotli.body), expected);

  // A client that takes no coding gets the page decoded from the kept form, byte for byte.
  const HttpResponse plain = tarnwick::testing::Get(server_->URL("/huge/"));
  ASSERT_EQ(plain.status, 200);
  EXPECT_EQ(plain.headers.count("content-encoding"), 0u);
  EXPECT_EQ(plain.headers.at("content-length"), std::to_string(expected.size()));
  EXPECT_TRUE(plain.body == expected);
  EXPECT_EQ(plain.headers.at("etag"), brotli.headers.at("etag"));

  const std::string metrics = *server_->site().HandleAdmin("GET", "/metrics").body;
  EXPECT_NE(metrics.find("tarnwick_page_cache_misses_total 2\n"), std::string::npos)
      << "one render of the huge page and one of /docs/:\n"
      << metrics;
}

}  // namespace
}  // namespace tarnwick::webserver
