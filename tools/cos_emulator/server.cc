/*
 * Accepts TCP connections and answers HTTP/1.1 requests on them, with the answers themselves made
 * by the Handler. The listener starts one session per connection, and each session loops through
 * reading a header, reading the body, calling the handler, waiting if the reply asks for a delay,
 * and writing. The next read starts only after the previous write has finished, so a connection
 * has one request in progress at a time. Callbacks hold a shared pointer to their session or
 * listener, which keeps it alive while an operation is pending. The handler and region are held by
 * reference and must outlive the serving.
 */
#include "cos_emulator/server.h"

#include <fmt/format.h>
#include <time.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "utils/ascii.h"

namespace tarnwick::cos_emulator {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// 64 << 20 is 67,108,864 bytes, or 64 MiB.
constexpr uint64_t kMaxBody = 64 << 20;

std::string httpDate() {
  time_t now = ::time(nullptr);
  struct tm tm {};
  // The _r form fills a local struct, as several I/O threads may format dates at the same moment.
  gmtime_r(&now, &tm);
  char text[64];
  size_t n = strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(text, n);
}

// The whole answer as bytes; `header_size` receives the length of the status line and headers.
std::string serialize(const Reply& reply, bool keep_alive, std::string_view region,
                      size_t& header_size) {
  std::string out = fmt::format(
      "HTTP/1.1 {} {}\r\nServer: tencent-cos\r\nDate: {}\r\n", reply.status,
      std::string_view(http::obsolete_reason(http::int_to_status(reply.status))), httpDate());
  // A 204 has no content, so no header describes one.
  if (reply.status != 204) {
    // The length is that of the full body even when only headers are sent, as HEAD expects, or
    // when the answer is cut short.
    out += fmt::format("Content-Type: {}\r\nContent-Length: {}\r\n", reply.content_type,
                       reply.body.size());
  }
  out += fmt::format("Connection: {}\r\nx-cos-request-id: {}\r\n",
                     keep_alive ? "keep-alive" : "close", reply.request_id);
  if (reply.listing) out += fmt::format("x-cos-bucket-region: {}\r\n", region);
  out += "\r\n";
  // Measured before the body is appended, so that write() can cut inside the body and leave the
  // headers whole.
  header_size = out.size();
  if (!reply.head_only) out += reply.body;
  return out;
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Handler& handler, const std::string& region)
      : stream_(std::move(socket)),
        timer_(stream_.get_executor()),
        handler_(handler),
        region_(region) {}

  void Start() {
    // The listener calls this from its own handler; dispatching moves the first read onto the
    // strand of this connection.
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
  }

 private:
  void read() {
    // A parser handles a single message, so each request gets a new one. The buffer is kept, since
    // it may already hold the start of the next request.
    parser_.emplace();
    // Room for a control request's batch of changes (control.h); other requests have no body.
    parser_->body_limit(kMaxBody);
    parser_->header_limit(64 << 10);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
  }

  // A client that asks before it sends a body (curl does for a batch of changes) is told to go
  // on at once rather than after its own wait.
  void onHeader(beast::error_code ec) {
    // A request without a body is complete once its header is read, so it skips both the
    // 100-continue step and the body read.
    if (ec || parser_->is_done()) {
      onRead(ec);
      return;
    }
    if (!beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
      readBody();
      return;
    }
    // Static, because the bytes must still exist when the asynchronous write runs after this
    // function has returned.
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        if (ec) {
                          self->close();
                        } else {
                          self->readBody();
                        }
                      });
  }

  void readBody() {
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
  }

  void onRead(beast::error_code ec) {
    // Also reached when the client hangs up between requests or exceeds a size limit; the
    // connection ends without an answer.
    if (ec) {
      close();
      return;
    }
    const auto& request = parser_->get();
    Params headers;
    for (const auto& field : request) {
      // Header names are case-insensitive in HTTP; lower case gives the handler one spelling to
      // look up.
      headers.emplace_back(utils::ToLowerAscii(field.name_string()), std::string(field.value()));
    }
    keep_alive_ = request.keep_alive();
    reply_ = handler_.Handle(std::string_view(request.method_string()),
                             std::string_view(request.target()), headers, request.body());
    if (reply_.delay_ms > 0) {
      timer_.expires_after(std::chrono::milliseconds(reply_.delay_ms));
      timer_.async_wait([self = shared_from_this()](beast::error_code) { self->write(); });
    } else {
      write();
    }
  }

  void write() {
    size_t header_size = 0;
    bool keep_alive = keep_alive_ && !reply_.close_mid_answer;
    out_ = serialize(reply_, keep_alive, region_, header_size);
    if (reply_.close_mid_answer) {
      // With 200 bytes of headers and a body of 100, 250 bytes go out while Content-Length still
      // promises 100.
      out_.resize(header_size + (out_.size() - header_size) / 2);
    }
    // The buffer refers to out_ without copying it, so out_ must stay unchanged until the write
    // completes.
    asio::async_write(stream_, asio::buffer(out_),
                      [self = shared_from_this(), keep_alive](beast::error_code ec, size_t) {
                        if (ec || !keep_alive) {
                          self->close();
                        } else {
                          self->read();
                        }
                      });
  }

  void close() {
    // Errors are dropped because the peer may already have gone.
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  Handler& handler_;
  const std::string& region_;
  Reply reply_;
  bool keep_alive_ = true;
  std::string out_;
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(asio::io_context& io, tcp::acceptor acceptor, Handler& handler,
           const std::string& region)
      : io_(io), acceptor_(std::move(acceptor)), handler_(handler), region_(region) {}

  void Accept() {
    // Every accepted socket gets a strand of its own, so its callbacks never overlap while other
    // connections run in parallel.
    acceptor_.async_accept(asio::make_strand(io_), [self = shared_from_this()](beast::error_code ec,
                                                                               tcp::socket socket) {
      if (!ec) {
        socket.set_option(tcp::no_delay(true), ec);
        std::make_shared<Session>(std::move(socket), self->handler_, self->region_)->Start();
      }
      // Accepting goes on after a failed attempt too, as long as the acceptor is open.
      if (self->acceptor_.is_open()) self->Accept();
    });
  }

 private:
  asio::io_context& io_;
  tcp::acceptor acceptor_;
  Handler& handler_;
  const std::string& region_;
};

}  // namespace

Status Serve(const std::string& address, uint16_t port, int threads, Handler& handler,
             const std::string& region, const std::function<void(uint16_t)>& on_listening) {
  asio::io_context io(threads);
  tcp::acceptor acceptor(io);
  beast::error_code ec;
  auto ip = asio::ip::make_address(address, ec);
  if (ec) return Error(fmt::format("invalid address {}: {}", address, ec.message()));
  tcp::endpoint endpoint(ip, port);
  if (acceptor.open(endpoint.protocol(), ec); ec) return Error("open: " + ec.message());
  // Must be set before bind to have effect; it allows a restart on a port whose old connections
  // still linger.
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (acceptor.bind(endpoint, ec); ec) {
    return Error(fmt::format("bind {}:{}: {}", address, port, ec.message()));
  }
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
    return Error("listen: " + ec.message());
  }
  // Read before the acceptor is moved away; for port 0 this is the port the system chose.
  uint16_t bound = acceptor.local_endpoint().port();
  std::make_shared<Listener>(io, std::move(acceptor), handler, region)->Accept();

  asio::signal_set signals(io, SIGINT, SIGTERM);
  // Stopping makes every run() return without waiting for open sessions, which lets the joins
  // below finish.
  signals.async_wait([&io](beast::error_code, int) { io.stop(); });

  // The socket is already listening, so a client that connects at once is queued until run()
  // starts.
  on_listening(bound);
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread serves as well: threads = 2 creates one extra thread.
  for (int i = 1; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& t : pool) t.join();
  return Ok();
}

}  // namespace tarnwick::cos_emulator
