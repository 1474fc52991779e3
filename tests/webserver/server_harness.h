// Test harness for the web server: a Server running in-process on a free loopback port, and raw
// sockets for what a curl client cannot do. The COS emulator is support/cos_emulator.h.
#pragma once

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "core/engine.h"
#include "site/site.h"
#include "support/cos_emulator.h"
#include "support/eventually.h"
#include "support/http_client.h"
#include "support/process.h"
#include "utils/clock.h"
#include "utils/context.h"
#include "webserver/runner.h"
#include "webserver/server.h"

namespace tarnwick::webserver::testing_support {

// A server of `handler` on the addresses `cfg` names, as the runner makes it.
inline std::unique_ptr<Server> configuredServer(site::Handler& handler, const config::Config& cfg) {
  return std::make_unique<Server>(handler, ConfiguredServerOptions(cfg));
}

// What a test server is made with: the site's options, and the transport's besides the listen
// addresses (those come from the configuration, as the runner takes them).
struct TestServerOptions {
  site::SiteOptions site;
  Timeouts timeouts;
  size_t connection_limit = 0;
};

// A site over `engine` and `cfg`, served as the runner serves it on 127.0.0.1 at a port the system
// picks, on a thread of its own until destroyed.
class RunningServer {
 public:
  RunningServer(core::IndexEngine& engine, config::Config& cfg, TestServerOptions options = {}) {
    cfg.WebServer.Address = "127.0.0.1:0";
    site_ = std::make_unique<site::Site>(engine, cfg, options.site);
    ServerOptions listen = ConfiguredServerOptions(cfg);  // the listen addresses
    listen.timeouts = options.timeouts;
    listen.connection_limit = options.connection_limit;
    server_ = std::make_unique<Server>(*site_, std::move(listen));
    auto port = server_->Listen();
    if (!port.ok()) {
      ADD_FAILURE() << "server did not start: " << port.error().message();
      return;
    }
    port_ = *port;
    cfg.WebServer.Address = fmt::format("127.0.0.1:{}", port_);
    thread_ = std::thread([this] { result_ = server_->Serve(); });
  }
  ~RunningServer() {
    server_->Stop();
    if (thread_.joinable()) thread_.join();
  }

  std::string URL(const std::string& target) const {
    return fmt::format("http://127.0.0.1:{}{}", port_, target);
  }
  int port() const { return port_; }
  Server& server() { return *server_; }
  site::Site& site() { return *site_; }

 private:
  int port_ = 0;
  std::unique_ptr<site::Site> site_;  // outlives the server, which stops it
  std::unique_ptr<Server> server_;
  std::thread thread_;
  Status result_;
};

// The bucket of the page and refresh tests: nested folders, a name with "..", names with blanks
// and multi-byte names.
inline const tarnwick::testing::ObjectLines kPageObjects(
    "docs/readme.md\t120\t2024-03-05T01:07:02Z\n"
    "docs/guide/intro.txt\t2048\t2024-03-05T01:07:02Z\n"
    "a..b/inside.txt\t1\t2024-03-05T01:07:02Z\n"
    " padded /x.txt\t1\t2024-03-05T01:07:02Z\n"
    "中文目录/报告 2023.pdf\t1048576\t2024-03-05T01:07:02Z\n"
    "top.txt\t5\t2024-03-05T01:07:02Z\n");

// POST /refresh with a URL-encoded `form`, as the page's button sends it.
inline tarnwick::testing::HttpResponse postRefresh(const RunningServer& server,
                                                   const std::string& form) {
  return tarnwick::testing::SendForm("POST", server.URL("/refresh"), form);
}

// An engine for `cfg`, refreshed once (the refresh's result is returned through `refreshed`),
// whose scheduler counts its pauses and periods on `clock`.
inline std::unique_ptr<core::IndexEngine> refreshedEngine(
    const config::Config& cfg, Status* refreshed = nullptr,
    const utils::Clock& clock = utils::SteadyClock()) {
  auto engine = core::NewIndexEngine(cfg, clock);
  if (!engine.ok()) {
    ADD_FAILURE() << engine.error().message();
    return nullptr;
  }
  Status st = (*engine)->Refresh(utils::Context::WithTimeout(std::chrono::seconds(30)));
  if (refreshed) *refreshed = st;
  return std::move(engine).value();
}

// Polls `condition` until it holds or `timeout` passes.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  return tarnwick::testing::Eventually(condition, timeout);
}

// The emulator (re)started on `port`, serving `objects`; while none runs there, listings fail.
inline std::unique_ptr<tarnwick::testing::CosEmulator> emulatorOn(
    int port, const std::vector<tarnwick::testing::EmulatorObject>& objects) {
  auto emulator = std::make_unique<tarnwick::testing::CosEmulator>(
      objects, std::vector<std::string>{"--port", std::to_string(port)});
  EXPECT_EQ(emulator->Port(), port);
  return emulator;
}

// A connected loopback socket, closed on destruction.
class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ADD_FAILURE() << "connect failed";
    }
    timeval tv{20, 0};  // a stuck server fails the test instead of hanging it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawConnection() { Close(); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  void Send(const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<size_t>(n);
    }
  }
  int fd() const { return fd_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // One response: the head (status line and headers) and a body of Content-Length bytes.
  // Empty head when the connection ended first.
  struct Response {
    std::string head;
    std::string body;
  };
  Response ReadResponse(bool toHead = false) {
    Response r;
    size_t end;
    while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return r;
    }
    r.head = pending_.substr(0, end + 2);
    pending_.erase(0, end + 4);
    size_t length = 0;
    if (toHead) return r;  // the length is announced, no body follows
    if (size_t at = lowered(r.head).find("content-length:"); at != std::string::npos) {
      length = std::stoul(r.head.substr(at + 15));
    }
    while (pending_.size() < length) {
      if (!fill()) break;
    }
    r.body = pending_.substr(0, length);
    pending_.erase(0, std::min(length, pending_.size()));
    return r;
  }
  // True when the server closed the connection (nothing more to read); false when it sent more or
  // the read timed out with the connection still open.
  bool ClosedByServer() {
    while (fill()) {
    }
    return pending_.empty() && ended_;
  }

 private:
  static std::string lowered(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  bool fill() {
    char buf[16384];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      ended_ = true;
    }
    if (n <= 0) return false;
    pending_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string pending_;
  bool ended_ = false;  // the server closed or reset the connection
};

}  // namespace tarnwick::webserver::testing_support
