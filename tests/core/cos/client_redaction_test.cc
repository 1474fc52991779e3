// Error texts of the COS client never carry the configured secrets or raw control characters,
// even when the endpoint echoes the request's Authorization header back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "core/cos/client.h"

namespace tarnwick::core {
namespace {

// Makes listings fail against a loopback server that repeats the client's credentials in its
// answer, then searches the resulting error's message and service code for them. Each case pairs a
// status with a function that turns the received Authorization value into a body, and EchoServer
// sends both back. The client is configured with the same two constants the bodies are built from,
// so a secret that comes back is one it knows.
constexpr char kSecretId[] = "AKIDredactTest0123456789";
constexpr char kSecretKey[] = "redactTestSecretKey9876543210";

// A one-route HTTP server on 127.0.0.1 that answers every request with `status` and a body made
// by `body(authorization header value)`, closing each connection after its answer.
class EchoServer {
 public:
  // Status and body function are set before the thread starts and do not change afterwards, so
  // serve() reads them without a lock.
  EchoServer(int status, std::function<std::string(const std::string&)> body)
      : status_(status), body_(std::move(body)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 8) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~EchoServer() {
    stop_ = true;
    // A constructor that returned early has started no thread, and joining one that is not
    // joinable throws.
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
  }
  std::string Endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The timeout brings the loop back to its stop_ check every 20 ms while no client connects.
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string request;
      char buf[4096];
      ssize_t n;
      // The whole text is searched again after each read because the blank line may be split
      // between two. A closed or failed connection ends the loop as well.
      while (request.find("\r\n\r\n") == std::string::npos &&
             (n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
        request.append(buf, static_cast<size_t>(n));
      }
      std::string authorization;
      if (size_t at = request.find("Authorization: "); at != std::string::npos) {
        // Steps over the 15 characters of "Authorization: " to the value, which ends at the line
        // break.
        at += 15;
        authorization = request.substr(at, request.find("\r\n", at) - at);
      }
      const std::string body = body_(authorization);
      // The secret id also goes into the request id header, so even the case whose body is just
      // "gone" has something to redact.
      const std::string answer = "HTTP/1.1 " + std::to_string(status_) +
                                 " Echo\r\nContent-Type: application/xml\r\n"
                                 "x-cos-request-id: id-" +
                                 std::string(kSecretId) +
                                 "\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + body;
      (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(fd);
    }
  }

  int status_;
  std::function<std::string(const std::string&)> body_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(ClientRedactionTest, EchoedSecretsAreRedactedAndControlsEscaped) {
  const struct {
    const char* name;
    int status;
    std::function<std::string(const std::string&)> body;
  } cases[] = {
      {"service error echoing the header", 403,
       [](const std::string& auth) {
         // The escape byte 0x1b starts a terminal colour sequence, which must not reach the error
         // text raw.
         return "<Error><Code>AccessDenied</Code><Message>bad \x1b[31m" + auth + " key " +
                kSecretKey + "</Message><RequestId>r-" + kSecretId + "</RequestId></Error>";
       }},
      {"secret written as character references", 403,
       [](const std::string&) {
         // "&#x41;" is an XML character reference for "A", the id's first letter. The full id
         // appears only once the XML is decoded, so redacting the raw body would miss it.
         std::string id = kSecretId;
         return "<Error><Code>AccessDenied</Code><Message>&#x41;" + id.substr(1) +
                "</Message></Error>";
       }},
      {"secret as the code, written as character references", 403,
       [](const std::string&) {
         std::string id = kSecretId;
         return "<Error><Code>&#x41;" + id.substr(1) + "</Code></Error>";
       }},
      {"plain body with a secret across the excerpt's end", 400,
       [](const std::string& auth) {
         // The 190 fillers and the blank put the 29-character key at offsets 191 to 219, so an
         // excerpt cut in that range would keep the key's beginning, which a search for the whole
         // key does not find.
         return std::string(190, 'x') + " " + kSecretKey + "\n" + auth + "\x9b";
       }},
      {"request id header only", 404, [](const std::string&) { return std::string("gone"); }},
  };
  for (const auto& c : cases) {
    EchoServer server(c.status, c.body);
    config::Config cfg;
    // The endpoint below takes the place of the address these two would form.
    cfg.Bucket = "examplebucket-1250000000";
    cfg.Region = "ap-guangzhou";
    cfg.SecretId = kSecretId;
    cfg.SecretKey = kSecretKey;
    cfg.Endpoint = server.Endpoint();
    auto client = NewCosClient(cfg);
    ASSERT_TRUE(client.ok()) << client.error().message();
    auto files = (*client)->ListAllFiles(utils::Context::WithTimeout(std::chrono::seconds(10)), "");
    ASSERT_FALSE(files.ok()) << c.name;
    const std::string& message = files.error().message();
    EXPECT_TRUE(message.starts_with("COS 请求失败: HTTP ")) << c.name << ": " << message;
    EXPECT_EQ(message.find(kSecretId), std::string::npos) << c.name << ": " << message;
    EXPECT_EQ(message.find(kSecretKey), std::string::npos) << c.name << ": " << message;
    // Not even a part of one, as an excerpt cut through it would leave.
    EXPECT_EQ(message.find(std::string(kSecretKey).substr(0, 8)), std::string::npos) << message;
    // Past its first four characters the id goes on with "redactTe", the same eight letters the
    // key begins with, so a leftover of either trips both checks.
    EXPECT_EQ(message.find(std::string(kSecretId).substr(4, 8)), std::string::npos) << message;
    // The mask has to be there, which shows that a secret was replaced and the text around it was
    // not simply dropped.
    EXPECT_NE(message.find("***"), std::string::npos) << c.name << ": " << message;
    for (char ch : message) {
      // The cast matters where char is signed: the UTF-8 bytes of the Chinese text would be
      // negative and count as control characters.
      EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f)
          << c.name << ": " << message;
    }
    // The service's code, shown to visitors, is redacted as the message is.
    const std::string& code = files.error().service_code();
    EXPECT_EQ(code.find(kSecretId), std::string::npos) << c.name << ": " << code;
    EXPECT_EQ(code.find(std::string(kSecretId).substr(4, 8)), std::string::npos) << code;
    EXPECT_EQ(code.find(kSecretKey), std::string::npos) << c.name << ": " << code;
  }
}

}  // namespace
}  // namespace tarnwick::core
