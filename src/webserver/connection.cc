#include "webserver/connection.h"

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/optional.hpp>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "site/compression.h"
#include "site/handler.h"
#include "site/request_checks.h"
#include "utils/logger.h"
#include "webserver/connection_registry.h"

namespace tarnwick::webserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;  // NOLINT: operator|| on awaitables

using site::BrotliPieceDecoder;
using site::CheckFraming;
using site::HeaderProblem;
using site::kTextContentType;
using site::Reply;
using site::TextReply;

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// A request's header block (request line included) and body (Beast's defaults, stated: the header
// fields handed to the handler are no more than the block).
constexpr uint32_t kMaxHeaderBytes = 8 * 1024;
constexpr uint64_t kMaxBodyBytes = 1024 * 1024;
// Bytes a client may send ahead while its refresh runs; beyond that the server stops reading (and
// so stops noticing a disconnect) until the answer is written.
constexpr size_t kMaxReadAhead = 64 * 1024;
// How long a connection closed after an error answer keeps reading, so the client sees the answer
// instead of a reset caused by unread request bytes.
constexpr auto kLingerTime = std::chrono::milliseconds(500);
constexpr size_t kLingerBytes = 256 * 1024;

// A body of shared, immutable bytes: cached pages are written without a copy. A page kept only in
// its compressed forms is written decoded from its brotli form, a piece at a time.
struct SharedBytesBody {
  struct value_type {
    std::shared_ptr<const std::string> bytes;
    bool decode_brotli = false;
    uint64_t decoded_length = 0;
  };

  static std::uint64_t size(const value_type& body) {
    if (body.decode_brotli) return body.decoded_length;
    return body.bytes ? body.bytes->size() : 0;
  }

  class writer {
   public:
    using const_buffers_type = asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, const value_type& body) : body_(body) {}

    void init(beast::error_code& ec) {
      ec = {};
      if (body_.decode_brotli && body_.bytes) decoder_.emplace(*body_.bytes);
    }

    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      ec = {};
      if (!body_.bytes || body_.bytes->empty()) return boost::none;
      if (!decoder_) {
        return std::make_pair(asio::const_buffer(body_.bytes->data(), body_.bytes->size()), false);
      }
      std::string_view piece;
      try {
        piece = decoder_->Next();
      } catch (const std::exception&) {
        ec = beast::http::error::bad_chunk;  // never for our own pages: the connection just ends
        return boost::none;
      }
      if (piece.empty()) return boost::none;
      return std::make_pair(asio::const_buffer(piece.data(), piece.size()), true);
    }

   private:
    const value_type& body_;
    std::optional<BrotliPieceDecoder> decoder_;
  };
};

// The status to answer a failed read with, or 0 to close without an answer (the client went away,
// stopped mid-request or ran out of time).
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

// Writes one answer; a write that makes no progress for `timeout` ends the connection.
asio::awaitable<bool> writeReply(beast::tcp_stream& stream, const Reply& reply, unsigned version,
                                 bool keepAlive, bool headOnly,
                                 std::chrono::steady_clock::duration timeout) {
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
  if (!reply.retry_after.empty()) res.set(http::field::retry_after, reply.retry_after);
  if (!reply.www_authenticate.empty())
    res.set(http::field::www_authenticate, reply.www_authenticate);
  res.keep_alive(keepAlive);
  SharedBytesBody::value_type body{reply.body, reply.decode_brotli, reply.decoded_length};
  // A 304 has no body, and a Content-Length on it would describe the page it stands for.
  if (reply.status != 304) res.content_length(SharedBytesBody::size(body));
  if (!headOnly) res.body() = std::move(body);  // a HEAD answer announces the length only
  http::response_serializer<SharedBytesBody> serializer{res};
  while (!serializer.is_done()) {
    stream.expires_after(timeout);  // per write: a slow reader is fine, a stalled one is not
    auto [ec, n] = co_await http::async_write_some(stream, serializer, kTuple);
    if (ec) co_return false;
  }
  stream.expires_never();
  co_return true;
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

// The completion of an operation that ends from one of two sides (its work on another thread, or
// a cancellation): a function that takes `handler` on its first call, posts it to the handler's
// executor with the answer, and does nothing on later calls.
template <typename Handler>
auto firstCompletion(Handler handler) {
  struct Pending {
    std::mutex mu;
    std::optional<Handler> handler;  // taken by whichever completion comes first
  };
  auto pending = std::make_shared<Pending>();
  const auto executor = asio::get_associated_executor(handler);
  pending->handler.emplace(std::move(handler));
  return [pending, executor](std::optional<Reply> reply) {
    std::optional<Handler> taken;
    {
      std::lock_guard lock(pending->mu);
      if (pending->handler) {
        taken.emplace(std::move(*pending->handler));
        pending->handler.reset();
      }
    }
    if (!taken) return;
    asio::post(executor, [h = std::move(*taken), reply = std::move(reply)]() mutable {
      asio::get_associated_cancellation_slot(h).clear();
      std::move(h)(std::move(reply));
    });
  };
}

// A deferred answer as an asynchronous operation: completes with its reply, or with nullopt when
// the operation is cancelled; the request then leaves the deferred work, which ends once nobody
// waits for it.
template <typename Token>
auto asyncAnswer(site::Deferred& deferred, Token&& token) {
  return asio::async_initiate<Token, void(std::optional<Reply>)>(
      [&deferred](auto handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto complete = firstCompletion(std::move(handler));
        if (slot.is_connected()) {
          slot.assign([&deferred, complete](asio::cancellation_type) {
            deferred.Leave();
            complete(std::nullopt);
          });
        }
        // The answer callback may be dropped uncalled (the site stopping, a render left): the
        // handler is then let go with nothing, so the coroutine frame that owns it never stays
        // behind in a cycle with its cancellation slot.
        struct CompleteOnDrop {
          decltype(complete) answer;
          ~CompleteOnDrop() { answer(std::nullopt); }
        };
        auto guard = std::make_shared<CompleteOnDrop>(complete);
        deferred.Start([guard](Reply reply) { guard->answer(std::move(reply)); });
      },
      token);
}

// Reads ahead while a deferred answer is awaited; true once the client has closed its side or the
// connection broke (or was shed). With too much sent ahead it stops reading and waits to be
// cancelled.
asio::awaitable<bool> watchDisconnect(tcp::socket& socket, beast::flat_buffer& buffer) {
  while (buffer.size() < kMaxReadAhead) {
    auto [ec, n] = co_await socket.async_read_some(buffer.prepare(4096), kTuple);
    if (ec) co_return true;
    buffer.commit(n);
  }
  asio::steady_timer parked(co_await asio::this_coro::executor,
                            asio::steady_timer::time_point::max());
  co_await parked.async_wait(kTuple);
  co_return false;
}

// Waits for a deferred answer of one request; nullopt when the client went away (or the
// connection was shed) first. Past the answer's deadline, its time-out answer.
asio::awaitable<std::optional<Reply>> awaitAnswer(tcp::socket& socket, beast::flat_buffer& buffer,
                                                  site::Deferred& deferred) {
  const auto deadline = deferred.Deadline();
  if (!deadline) {
    auto first =
        co_await (asyncAnswer(deferred, asio::use_awaitable) || watchDisconnect(socket, buffer));
    if (first.index() == 1) co_return std::nullopt;
    co_return std::move(std::get<0>(first));
  }
  asio::steady_timer timer(co_await asio::this_coro::executor, *deadline);
  auto first = co_await (asyncAnswer(deferred, asio::use_awaitable) ||
                         watchDisconnect(socket, buffer) || timer.async_wait(kTuple));
  switch (first.index()) {
    case 0:
      co_return std::move(std::get<0>(first));
    case 1:
      co_return std::nullopt;
    default:
      co_return deferred.TimedOut();
  }
}

// The handler's view of a request: HTTP's own parts, and every header field as sent (the parser's
// header limit bounds them).
site::Request handlerRequest(http::request<http::string_body>& req, const tcp::socket& socket) {
  site::Request request;
  beast::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  if (!ec) request.peer = peer.address().to_string();
  request.method = std::string(req.method_string());
  request.target = std::string(req.target());
  for (const auto& field : req) request.headers.Add(field.name_string(), field.value());
  request.body = std::move(req.body());
  return request;
}

// Problems of the header that must be answered before the body is read.
std::optional<HeaderProblem> checkHeader(const http::request<http::string_body>& req) {
  std::vector<std::string_view> codings;
  auto [first, last] = req.equal_range(http::field::transfer_encoding);
  for (auto it = first; it != last; ++it) codings.push_back(it->value());
  auto hosts = req.equal_range(http::field::host);
  return CheckFraming(req.version(), codings,
                      static_cast<size_t>(std::distance(hosts.first, hosts.second)));
}

// One open connection: its stream, shared with the registry's close function.
struct Connection {
  explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
  beast::tcp_stream stream;
};

// Keeps a connection registered for as long as its coroutine runs.
class Registration {
 public:
  Registration(ConnectionRegistry& registry, const std::shared_ptr<Connection>& conn)
      : registry_(registry) {
    handle_ = registry.Add(
        [weak = std::weak_ptr<Connection>(conn), executor = conn->stream.get_executor()] {
          asio::post(executor, [weak] {
            if (auto c = weak.lock()) c->stream.close();
          });
        });
  }
  ~Registration() { registry_.Remove(handle_); }
  void Waiting(bool waiting) { registry_.SetWaiting(handle_, waiting); }

 private:
  ConnectionRegistry& registry_;
  ConnectionRegistry::Handle handle_;
};

}  // namespace

asio::awaitable<void> ServeConnection(ConnectionContext context, tcp::socket socket, bool admin) {
  auto conn = std::make_shared<Connection>(std::move(socket));
  beast::tcp_stream& stream = conn->stream;
  Registration registration(context.registry, conn);
  const Timeouts& timeouts = context.timeouts;
  site::Handler& app = context.handler;
  beast::flat_buffer buffer;
  bool first_request = true;
  for (;;) {
    registration.Waiting(true);
    http::request_parser<http::string_body> parser;
    parser.header_limit(kMaxHeaderBytes);
    parser.body_limit(kMaxBodyBytes);
    beast::error_code ec;
    size_t n = 0;
    // A kept-alive connection may stay idle for a while; once a request begins (and on a new
    // connection at once) its header must arrive within the header time.
    if (!first_request && buffer.size() == 0) {
      stream.expires_after(timeouts.idle);
      std::tie(ec, n) = co_await stream.async_read_some(buffer.prepare(4096), kTuple);
      if (!ec) buffer.commit(n);
    }
    first_request = false;
    if (!ec) {
      stream.expires_after(timeouts.header);
      std::tie(ec, n) = co_await http::async_read_header(stream, buffer, parser, kTuple);
    }
    std::optional<HeaderProblem> problem;
    if (!ec) problem = checkHeader(parser.get());
    if (!ec && !problem && !parser.is_done()) {
      if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        stream.expires_after(timeouts.send);
        std::tie(ec, n) = co_await asio::async_write(stream, asio::buffer(kContinue), kTuple);
        if (ec) break;
      }
      // The body may pause at most the body time between two reads.
      while (!ec && !parser.is_done()) {
        stream.expires_after(timeouts.body);
        std::tie(ec, n) = co_await http::async_read_some(stream, buffer, parser, kTuple);
      }
    }
    stream.expires_never();
    registration.Waiting(false);
    if (ec || problem) {
      std::string message;
      int status = 0;
      if (problem) {
        status = problem->status;
        message = problem->message;
      } else {
        status = statusForReadError(ec, message);
      }
      if (status) {
        const Reply error_reply = TextReply(status, message);
        if (!admin) app.CountAnswer(status);
        if (co_await writeReply(stream, error_reply, 11, false, false, timeouts.send)) {
          beast::error_code ignored;
          stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
          co_await linger(stream.socket());
        }
      }
      break;
    }

    auto& req = parser.get();
    const std::string method(req.method_string());
    bool keep_alive = req.keep_alive();
    std::optional<Reply> reply;
    std::optional<std::string> failure;  // what a handler threw; answered 500 below
    try {
      if (admin) {
        reply = app.HandleAdmin(method, req.target());
      } else {
        site::Answer answer = app.Handle(handlerRequest(req, stream.socket()));
        if (answer.reply) {
          reply = std::move(answer.reply);
        } else {
          // A connection waiting for a search may be shed like an idle one: its client may be one
          // of thousands that sent a search and never read. A refresh is owed to its client.
          registration.Waiting(answer.deferred->Sheddable());
          reply = co_await awaitAnswer(stream.socket(), buffer, *answer.deferred);
          registration.Waiting(false);
          if (!reply) co_return;  // the client left, or the connection was shed
        }
      }
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
    if (failure) {
      utils::IndexLog("处理请求失败: {}", *failure);
      reply = TextReply(500, "500 Internal Server Error");
      keep_alive = false;
    }
    if (!admin) app.CountAnswer(reply->status);
    const bool head_only = !admin && method == "HEAD";
    if (!co_await writeReply(stream, *reply, req.version(), keep_alive, head_only, timeouts.send)) {
      break;
    }
    if (!keep_alive) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.close();
}

}  // namespace tarnwick::webserver
