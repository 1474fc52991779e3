#include "webserver/connection.h"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/optional.hpp>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "webserver/server.h"

namespace tarnwick::webserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;  // NOLINT: operator|| on awaitables

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// Bytes a client may send ahead while its refresh runs; beyond that the server stops reading (and
// so stops noticing a disconnect) until the answer is written.
constexpr size_t kMaxReadAhead = 64 * 1024;
// How long a connection closed after an error answer keeps reading, so the client sees the answer
// instead of a reset caused by unread request bytes.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr size_t kLingerBytes = 256 * 1024;

// A body of shared, immutable bytes: cached pages are written without a copy.
struct SharedBytesBody {
  using value_type = std::shared_ptr<const std::string>;

  static std::uint64_t size(const value_type& body) { return body ? body->size() : 0; }

  class writer {
   public:
    using const_buffers_type = asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

    void init(beast::error_code& ec) { ec = {}; }

    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (!body_ || body_->empty()) return boost::none;
      return std::make_pair(asio::const_buffer(body_->data(), body_->size()), false);
    }

   private:
    const value_type& body_;
  };
};

// The status to answer a failed read with, or 0 to close without an answer (the client went away
// or stopped mid-request).
int statusForReadError(const beast::error_code& ec, std::string& message) {
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return 0;
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
    message = "431 Request Header Fields Too Large";
    return 431;
  }
  if (ec == http::error::body_limit) {
    message = "413 Request Entity Too Large";
    return 413;
  }
  if (&ec.category() == &http::make_error_code(http::error::bad_method).category()) {
    message = "400 Bad Request";
    return 400;
  }
  return 0;
}

asio::awaitable<bool> writeReply(tcp::socket& socket, const Reply& reply, unsigned version,
                                 bool keepAlive, bool headOnly) {
  http::response<SharedBytesBody> res{static_cast<http::status>(reply.status), version};
  if (!reply.content_type.empty()) res.set(http::field::content_type, reply.content_type);
  if (reply.status >= 400 && reply.content_type == kTextContentType) {
    res.set("X-Content-Type-Options", "nosniff");
  }
  if (!reply.location.empty()) res.set(http::field::location, reply.location);
  if (!reply.content_encoding.empty()) {
    res.set(http::field::content_encoding, reply.content_encoding);
  }
  if (!reply.etag.empty()) res.set(http::field::etag, reply.etag);
  if (!reply.last_modified.empty()) res.set(http::field::last_modified, reply.last_modified);
  if (!reply.cache_control.empty()) res.set(http::field::cache_control, reply.cache_control);
  if (!reply.vary.empty()) res.set(http::field::vary, reply.vary);
  res.keep_alive(keepAlive);
  // A 304 has no body, and a Content-Length on it would describe the page it stands for.
  if (reply.status != 304) res.content_length(SharedBytesBody::size(reply.body));
  if (!headOnly) res.body() = reply.body;  // a HEAD answer announces the length, sends no body
  auto [ec, n] = co_await http::async_write(socket, res, kTuple);
  co_return !ec;
}

// Reads and drops what the client still sends, for a short while, after an error answer.
asio::awaitable<void> linger(tcp::socket& socket) {
  auto drain = [&]() -> asio::awaitable<void> {
    std::array<char, 8192> scratch;
    size_t total = 0;
    while (total < kLingerBytes) {
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(scratch), kTuple);
      if (ec) co_return;
      total += n;
    }
  };
  asio::steady_timer timer(co_await asio::this_coro::executor, kLingerTime);
  co_await (drain() || timer.async_wait(asio::use_awaitable));
}

// The meeting point of a refresh thread and its connection; touched only on the strand.
struct RefreshWait {
  explicit RefreshWait(const asio::any_io_executor& ex)
      : timer(ex, asio::steady_timer::time_point::max()) {}
  asio::steady_timer timer;  // cancelled when `reply` is set
  std::optional<Reply> reply;
};

// Returns once the reply is there, or when cancelled.
asio::awaitable<void> waitForReply(std::shared_ptr<RefreshWait> wait) {
  if (wait->reply) co_return;
  co_await wait->timer.async_wait(kTuple);
}

// Reads ahead while the refresh runs; true (after cancelling `ctx`) once the client has closed
// its side or the connection broke, false when cancelled or when too much was sent ahead.
asio::awaitable<bool> watchDisconnect(tcp::socket& socket, beast::flat_buffer& buffer,
                                      core::Context ctx) {
  while (buffer.size() < kMaxReadAhead) {
    auto [ec, n] = co_await socket.async_read_some(buffer.prepare(4096), kTuple);
    if (ec == asio::error::operation_aborted) co_return false;
    if (ec) {
      ctx.Cancel();
      co_return true;
    }
    buffer.commit(n);
  }
  co_return false;
}

// Runs the refresh of one request; nullopt when the client went away before it finished.
asio::awaitable<std::optional<Reply>> awaitRefresh(Server& server, tcp::socket& socket,
                                                   beast::flat_buffer& buffer,
                                                   const RefreshRequest& request) {
  auto wait = std::make_shared<RefreshWait>(co_await asio::this_coro::executor);
  core::Context ctx = core::Context::WithTimeout(kRefreshTimeout);
  server.handleRefresh(request, ctx, [wait](Reply reply) {
    asio::post(wait->timer.get_executor(), [wait, reply = std::move(reply)]() mutable {
      wait->reply = std::move(reply);
      wait->timer.cancel();
    });
  });
  auto first = co_await (waitForReply(wait) || watchDisconnect(socket, buffer, ctx));
  if (first.index() == 1 && std::get<1>(first)) co_return std::nullopt;
  while (!wait->reply) co_await waitForReply(wait);
  co_return std::move(wait->reply);
}

}  // namespace

asio::awaitable<void> ServeConnection(Server& server, tcp::socket socket, bool admin) {
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;  // Beast's default header and body limits
    beast::error_code ec;
    size_t n = 0;
    std::tie(ec, n) = co_await http::async_read_header(socket, buffer, parser, kTuple);
    if (!ec && !parser.is_done()) {
      if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        std::tie(ec, n) = co_await asio::async_write(socket, asio::buffer(kContinue), kTuple);
        if (ec) break;
      }
      std::tie(ec, n) = co_await http::async_read(socket, buffer, parser, kTuple);
    }
    if (ec) {
      std::string message;
      if (int status = statusForReadError(ec, message)) {
        const Reply error_reply = TextReply(status, message);
        if (!admin) server.CountAnswer(status);
        if (co_await writeReply(socket, error_reply, 11, false, false)) {
          beast::error_code ignored;
          socket.shutdown(tcp::socket::shutdown_send, ignored);
          co_await linger(socket);
        }
      }
      break;
    }

    auto& req = parser.get();
    const std::string method(req.method_string());
    const bool keep_alive = req.keep_alive();
    std::optional<Reply> reply;
    if (admin) {
      reply = server.handleAdmin(method, req.target());
      if (!co_await writeReply(socket, *reply, req.version(), keep_alive, false)) break;
      if (!keep_alive) break;
      continue;
    }
    Route route = RouteRequest(method, req.target());
    switch (route.kind) {
      case Route::Kind::kReply:
        reply = std::move(route.reply);
        break;
      case Route::Kind::kDirectory: {
        DirectoryRequest directory;
        directory.accept_encoding = std::string(req[http::field::accept_encoding]);
        directory.accept = std::string(req[http::field::accept]);
        // Repeated If-None-Match headers form one list.
        auto [first, last] = req.equal_range(http::field::if_none_match);
        for (auto it = first; it != last; ++it) {
          std::string& list = directory.preconditions.if_none_match;
          if (directory.preconditions.has_if_none_match) list += ", ";
          directory.preconditions.has_if_none_match = true;
          list += std::string(it->value());
        }
        if (auto it = req.find(http::field::if_modified_since); it != req.end()) {
          directory.preconditions.has_if_modified_since = true;
          directory.preconditions.if_modified_since = std::string(it->value());
        }
        reply = server.handleDirectory(route, directory);
        break;
      }
      case Route::Kind::kRefresh: {
        // A named local, not a temporary: GCC 12 mishandles braced temporaries passed to
        // coroutines.
        RefreshRequest refresh;
        refresh.query = std::move(route.query);
        refresh.content_type = std::string(req[http::field::content_type]);
        refresh.body = std::move(req.body());
        reply = co_await awaitRefresh(server, socket, buffer, refresh);
        break;
      }
    }
    if (!reply) break;  // the client left during its refresh
    server.CountAnswer(reply->status);
    if (!co_await writeReply(socket, *reply, req.version(), keep_alive, method == "HEAD")) break;
    if (!keep_alive) break;
  }
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

}  // namespace tarnwick::webserver
