// The listing loop against scripted answers that a correct service never sends (pages whose
// marker does not advance, undecodable bodies, bare gateway errors), served over loopback HTTP.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/cos/client.h"

namespace tarnwick::core {
namespace {

// Replays a fixed list of HTTP answers over loopback and checks what ListAllFiles makes of them:
// the keys or the error it returns, the request targets it sends and how it signs them. A test
// builds its script with page, failure or kGatewayPage, starts a ScriptedServer on it and points a
// client at the server's port through clientFor. The server's own thread records each request's
// head before answering it, and the test reads those records back through heads() and
// connections() once the listing has returned.
struct Answer {
  int status;
  std::string body;
};

// Serves `answers` in order, one per request, over keep-alive connections on 127.0.0.1; a
// request beyond the script is answered 599. Records every request's head.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<Answer> answers) : answers_(std::move(answers)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the kernel picks a free one and getsockname below reads it back. Runs
    // side by side therefore do not fight over a fixed port.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_fd_, 8) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    }
    port_ = ntohs(addr.sin_port);
    // Started last, because serve() reads listen_fd_ without a lock and needs it listening by
    // then.
    thread_ = std::thread([this] { serve(); });
  }
  // Both loops in serve() wait through waitReadable, so raising stop_ ends the thread even while a
  // client holds its connection open. The join comes before the close, or the thread could still
  // be polling a closed descriptor.
  ~ScriptedServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
  }

  int port() const { return port_; }
  int connections() const { return connections_; }
  // Hands out a copy made under the lock, since the server thread may append while the caller
  // reads.
  std::vector<std::string> heads() const {
    std::lock_guard lock(mu_);
    return heads_;
  }

 private:
  // True when `fd` becomes readable before the server is stopped.
  bool waitReadable(int fd) const {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      // The 20 ms timeout bounds how long a raised stop_ goes unnoticed.
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  // Serves one connection to its end before accepting the next. A second one opened meanwhile
  // waits in the backlog and is counted once the first has ended.
  void serve() {
    while (waitReadable(listen_fd_)) {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      ++connections_;
      std::string buffer;
      char chunk[4096];
      while (waitReadable(fd)) {
        ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<size_t>(n));
        size_t end;
        // One read may bring part of a head or several heads, so the buffer outlives the read and
        // complete heads are cut off at their blank line. Whatever follows the blank line is taken
        // as the next head, which holds as long as requests have no body.
        while ((end = buffer.find("\r\n\r\n")) != std::string::npos) {
          answer(fd, buffer.substr(0, end));
          buffer.erase(0, end + 4);
        }
      }
      ::close(fd);
    }
  }

  void answer(int fd, const std::string& head) {
    // The number of heads recorded so far picks the answer, so a retry uses up the next entry of
    // the script and a new connection does not start it again.
    size_t index;
    {
      std::lock_guard lock(mu_);
      index = heads_.size();
      heads_.push_back(head);
    }
    Answer a = index < answers_.size() ? answers_[index] : Answer{599, "script exhausted"};
    // Content-Length tells the client where the body ends, which lets the connection stay open for
    // the next request. Request ids count from 1, so req-4 in an expected error shows that the
    // text comes from the fourth try.
    std::string reply = fmt::format(
        "HTTP/1.1 {} Scripted\r\nContent-Type: application/xml\r\nContent-Length: {}\r\n"
        "x-cos-request-id: req-{}\r\n\r\n{}",
        a.status, a.body.size(), index + 1, a.body);
    // MSG_NOSIGNAL turns a send to a closed connection into an error return; a SIGPIPE would end
    // the whole test process.
    ssize_t ignored = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    (void)ignored;
  }

  std::vector<Answer> answers_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  // Guards heads_, which both threads use; mutable so that the const heads() can lock it.
  mutable std::mutex mu_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

// The marker XML and the keys go in unescaped. A case can thus send a marker element, an empty one
// or none, but the text must already be valid XML.
Answer page(bool truncated, const std::string& next_marker_xml,
            const std::vector<std::string>& keys) {
  std::string body = fmt::format("<ListBucketResult><IsTruncated>{}</IsTruncated>{}",
                                 truncated ? "true" : "false", next_marker_xml);
  for (const auto& key : keys) {
    body += fmt::format(
        "<Contents><Key>{}</Key><LastModified>2024-01-01T00:00:00.000Z</LastModified>"
        "<Size>1</Size></Contents>",
        key);
  }
  return {200, body + "</ListBucketResult>"};
}

Answer failure(int status, const std::string& code) {
  return {status, fmt::format("<Error><Code>{}</Code><Message>m</Message></Error>", code)};
}

// The body holds no error code, so the expected message quotes the body itself after the status.
const Answer kGatewayPage{502, "<html><body>Bad Gateway</body></html>"};

// Bucket and region stay unset because the endpoint supplies the whole address. Its trailing slash
// must not double up in the request target.
std::shared_ptr<const CosClient> clientFor(const ScriptedServer& server) {
  config::Config cfg;
  cfg.SecretId = "AKIDTarnwickTestSecretId0000000000000";
  cfg.SecretKey = "TarnwickTestSecretKey0000000000000";
  cfg.Endpoint = fmt::format("http://127.0.0.1:{}/", server.port());
  auto client = NewCosClient(cfg);
  EXPECT_TRUE(client.ok()) << client.error().message();
  return std::move(client).value();
}

// The request line's target of every request.
std::vector<std::string> targets(const std::vector<std::string>& heads) {
  std::vector<std::string> out;
  for (const auto& head : heads) {
    // In "GET /?max-keys=1000 HTTP/1.1" the first blank is at 3, so the target starts at 4 and
    // runs 15 characters to the blank at 19.
    size_t start = head.find(' ') + 1;
    out.push_back(head.substr(start, head.find(' ', start) - start));
  }
  return out;
}

// Markers have to move forward: after "b", another "b" or a last key "a" ends the listing with an
// error, as going on could request the same pages forever. Without a NextMarker the page's last
// key takes its place, even a folder key such as "d e+/" that is left out of the results.
TEST(ListAllFilesPagingTest, ScriptedAnswers) {
  const std::string kFirst = "/?max-keys=1000";
  const struct {
    const char* name;
    std::vector<Answer> answers;
    std::vector<std::string> want_keys;  // when the listing succeeds
    const char* want_error;              // part of the error, or nullptr for success
    // One entry per request, retries included, so the length also checks the number of tries: four
    // for a gateway error that persists, one for a 404.
    std::vector<std::string> want_targets;
  } cases[] = {
      {"next marker followed",
       {page(true, "<NextMarker>b</NextMarker>", {"a", "b"}), page(false, "", {"c"})},
       {"a", "b", "c"},
       nullptr,
       {kFirst, "/?marker=b&max-keys=1000"}},
      {"missing marker: last key, a folder key too",
       {page(true, "", {"a", "d e+/"}), page(true, "<NextMarker/>", {"f"}), page(false, "", {})},
       {"a", "f"},
       nullptr,
       {kFirst, "/?marker=d%20e%2B%2F&max-keys=1000", "/?marker=f&max-keys=1000"}},
      {"truncated page without marker or keys",
       {page(true, "", {})},
       {},
       "COS 列表分页异常: 截断的页面既无 NextMarker 也无对象，无法继续",
       {kFirst}},
      {"marker repeated",
       {page(true, "<NextMarker>b</NextMarker>", {"a", "b"}),
        page(true, "<NextMarker>b</NextMarker>", {})},
       {},
       "COS 列表分页异常: 分页标记未前进 (\"b\" 之后为 \"b\")",
       {kFirst, "/?marker=b&max-keys=1000"}},
      {"marker moving back",
       {page(true, "<NextMarker>b</NextMarker>", {"a", "b"}), page(true, "", {"a"})},
       {},
       "分页标记未前进",
       {kFirst, "/?marker=b&max-keys=1000"}},
      {"undecodable 200 is not retried",
       {{200, "<ListBucketResult><IsTruncated>true"}},
       {},
       "无法解析 COS 列表响应",
       {kFirst}},
      {"gateway error retried",
       {kGatewayPage, page(false, "", {"a"})},
       {"a"},
       nullptr,
       {kFirst, kFirst}},
      {"SlowDown retried whatever its status",
       {failure(429, "SlowDown"), page(false, "", {"a"})},
       {"a"},
       nullptr,
       {kFirst, kFirst}},
      {"gateway error on every try",
       {kGatewayPage, kGatewayPage, kGatewayPage, kGatewayPage},
       {},
       "COS 请求失败: HTTP 502: <html><body>Bad Gateway</body></html> (RequestId: req-4)",
       {kFirst, kFirst, kFirst, kFirst}},
      {"404 not retried",
       {failure(404, "NoSuchBucket")},
       {},
       "COS 请求失败: HTTP 404, NoSuchBucket: m (RequestId: req-1)",
       {kFirst}},
      {"redirect not followed",
       {{301, ""}},
       {},
       "COS 请求失败: HTTP 301 (RequestId: req-1)",
       {kFirst}},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.answers);
    // The deadline turns a listing that would hang into a failed case.
    auto files =
        clientFor(server)->ListAllFiles(utils::Context::WithTimeout(std::chrono::seconds(20)), "");
    if (c.want_error == nullptr) {
      ASSERT_TRUE(files.ok()) << c.name << ": " << files.error().message();
      std::vector<std::string> keys;
      for (const auto& f : *files) keys.push_back(f.Key);
      EXPECT_EQ(keys, c.want_keys) << c.name;
    } else {
      ASSERT_FALSE(files.ok()) << c.name;
      EXPECT_THAT(files.error().message(), ::testing::HasSubstr(c.want_error)) << c.name;
    }
    // Checked after failures too, which shows that nothing was sent once the listing gave up.
    EXPECT_EQ(targets(server.heads()), c.want_targets) << c.name;
    EXPECT_EQ(server.connections(), 1) << c.name << ": every page on one kept-alive connection";
  }
}

// What goes on the wire: values percent-encoded once (a plus as %2B, a blank as %20), the host
// with its port, and a signature over exactly those.
TEST(ListAllFilesPagingTest, RequestOnTheWire) {
  // The first page has no keys but does carry a marker, so the listing must go on to a second
  // request.
  ScriptedServer server({page(true, "<NextMarker>照 +/x</NextMarker>", {}), page(false, "", {})});
  auto client = clientFor(server);
  auto files =
      client->ListAllFiles(utils::Context::WithTimeout(std::chrono::seconds(20)), "a b+c/照");
  ASSERT_TRUE(files.ok()) << files.error().message();
  auto heads = server.heads();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(targets(heads)[0], "/?prefix=a%20b%2Bc%2F%E7%85%A7&max-keys=1000");
  EXPECT_EQ(targets(heads)[1],
            "/?prefix=a%20b%2Bc%2F%E7%85%A7&marker=%E7%85%A7%20%2B%2Fx&max-keys=1000");
  for (const auto& head : heads) {
    EXPECT_THAT(head,
                ::testing::HasSubstr(fmt::format("\r\nHost: 127.0.0.1:{}\r\n", server.port())));
    // The optional "marker;" lets one pattern fit both requests, since the first has no marker.
    // Parameter names are signed in alphabetical order, unlike their order in the URL. Times and
    // signature are matched by form, as they change with the clock.
    EXPECT_THAT(head,
                ::testing::ContainsRegex(
                    "\r\nAuthorization: q-sign-algorithm=sha1&q-ak=AKIDTarnwickTestSecretId0+&"
                    "q-sign-time=[0-9]+;[0-9]+&q-key-time=[0-9]+;[0-9]+&q-header-list=host&"
                    "q-url-param-list=(marker;)?max-keys;prefix&"
                    "q-signature=[0-9a-f]{40}(\r\n|$)"));
  }
}

}  // namespace
}  // namespace tarnwick::core
