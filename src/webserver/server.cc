#include "webserver/server.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cctype>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "utils/format.h"
#include "utils/logger.h"
#include "utils/trim.h"
#include "webserver/connection.h"
#include "webserver/form.h"
#include "webserver/listen_address.h"
#include "webserver/page.h"
#include "webserver/url_path.h"

namespace tarnwick::webserver {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr size_t kCacheBytes = 64 << 20;
constexpr size_t kMaxCachedPage = 16 << 20;
constexpr size_t kCacheShards = 4;

// The system's message in the lower-case form of Go-style network errors.
std::string systemMessage(const boost::system::error_code& ec) {
  std::string message = ec.message();
  if (!message.empty() && message.size() > 1 &&
      std::isupper(static_cast<unsigned char>(message[0])) &&
      std::islower(static_cast<unsigned char>(message[1]))) {
    message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
  }
  return message;
}

// Errors of accept() that pass: the server waits a moment and accepts again.
bool temporaryAcceptError(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec == asio::error::connection_reset || ec.value() == ENFILE || ec.value() == EPROTO;
}

}  // namespace

struct Server::Runtime {
  asio::io_context ioc;
  std::optional<tcp::acceptor> acceptor;  // destroyed before the io_context
  std::optional<Error> serve_error;       // set on the I/O threads before they stop

  asio::awaitable<void> acceptLoop(Server& server) {
    auto backoff = std::chrono::milliseconds(0);
    for (;;) {
      asio::any_io_executor strand = asio::make_strand(ioc);
      auto [ec, socket] =
          co_await acceptor->async_accept(strand, asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
      if (ec) {
        if (!temporaryAcceptError(ec)) {
          serve_error = Error(fmt::format("accept tcp: {}", systemMessage(ec)));
          ioc.stop();
          co_return;
        }
        backoff = std::min(std::max(backoff * 2, std::chrono::milliseconds(5)),
                           std::chrono::milliseconds(1000));
        asio::steady_timer timer(ioc, backoff);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      backoff = std::chrono::milliseconds(0);
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      asio::co_spawn(strand, ServeConnection(server, std::move(socket)), asio::detached);
    }
  }
};

Server::Server(core::IndexEngine& engine, const config::Config& cfg)
    : engine_(engine),
      cfg_(cfg),
      cache_(kCacheBytes, kMaxCachedPage, kCacheShards),
      rt_(std::make_unique<Runtime>()) {
  std::string_view address = utils::TrimSpace(cfg.WebServer.Address);
  address_ = address.empty() ? std::string(config::kDefaultAddress) : std::string(address);
  display_url_ = utils::FormatWebAddress(address_);
}

Server::~Server() { Stop(); }

std::unique_ptr<Server> New(core::IndexEngine& engine, const config::Config& cfg) {
  return std::make_unique<Server>(engine, cfg);
}

Status Server::Start() {
  utils::IndexLog("Web 索引服务监听: {}", address_);
  auto hp = SplitHostPort(address_);
  if (!hp) return Wrap("listen tcp", hp.error());
  const std::string port = hp->port.empty() ? "0" : hp->port;

  // Every interface: dual-stack IPv6 when the system has it, otherwise IPv4.
  boost::system::error_code ec;
  tcp::resolver resolver(rt_->ioc);
  std::optional<tcp::endpoint> endpoint;
  if (hp->host.empty()) {
    for (tcp protocol : {tcp::v6(), tcp::v4()}) {
      auto results = resolver.resolve(protocol, "", port, tcp::resolver::passive, ec);
      if (!ec && !results.empty()) {
        tcp::acceptor probe(rt_->ioc);
        probe.open(protocol, ec);
        if (!ec) {
          endpoint = results.begin()->endpoint();
          break;
        }
      }
    }
  } else {
    auto results = resolver.resolve(hp->host, port, tcp::resolver::passive, ec);
    if (!ec) {
      for (const auto& entry : results) {
        if (!endpoint || (entry.endpoint().address().is_v4() && !endpoint->address().is_v4())) {
          endpoint = entry.endpoint();
        }
      }
    }
  }
  if (!endpoint) {
    return Error(fmt::format("listen tcp: lookup {}: {}", hp->host.empty() ? port : hp->host,
                             ec ? systemMessage(ec) : "no such host"));
  }

  auto fail = [&](std::string_view step) {
    return Error(fmt::format("listen tcp {}: {}: {}", address_, step, systemMessage(ec)));
  };
  tcp::acceptor& acceptor = rt_->acceptor.emplace(rt_->ioc);
  acceptor.open(endpoint->protocol(), ec);
  if (ec) return fail("socket");
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (endpoint->address().is_v6() && endpoint->address().is_unspecified()) {
    acceptor.set_option(asio::ip::v6_only(false), ec);
  }
  acceptor.bind(*endpoint, ec);
  if (ec) return fail("bind");
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen");

  asio::co_spawn(rt_->ioc, rt_->acceptLoop(*this), asio::detached);
  const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([this] { rt_->ioc.run(); });
  rt_->ioc.run();
  for (auto& t : pool) t.join();
  if (rt_->serve_error) return *rt_->serve_error;
  return Error("http: Server closed");
}

void Server::Stop() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  for (const auto& ctx : refreshes_) ctx.Cancel();
  rt_->ioc.stop();
  refreshes_done_.wait(lock, [this] { return refreshes_.empty(); });
}

Reply Server::handleDirectory(const Route& route) {
  auto dir = engine_.GetDirectory(route.segments);
  if (!dir) return TextReply(404, "404 page not found");
  const std::string key = PageCache::Key(route.cleaned_path, cfg_.Bucket, cfg_.Region,
                                         cfg_.CustomDomain, cfg_.Endpoint);
  std::shared_ptr<const std::string> page = cache_.Get(dir->tree, key);
  if (!page) {
    try {
      page = std::make_shared<const std::string>(
          RenderDirectoryPage(route.segments, route.cleaned_path, dir->node, cfg_));
    } catch (const std::exception& e) {
      return TextReply(500, fmt::format("渲染页面失败: {}", e.what()));
    }
    cache_.Put(dir->tree, key, page);
  }
  Reply reply;
  reply.status = 200;
  reply.content_type = kHtmlContentType;
  reply.body = std::move(page);
  return reply;
}

void Server::handleRefresh(const RefreshRequest& request, const core::Context& ctx,
                           std::function<void(Reply)> done) {
  auto value = FormValue("path", request.query, request.content_type, request.body);
  std::string target = RefreshRedirectTarget(value.value_or(""));
  std::list<core::Context>::iterator entry;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    entry = refreshes_.insert(refreshes_.end(), ctx);
  }
  auto finish = [this, entry] {
    std::lock_guard lock(mu_);
    refreshes_.erase(entry);
    refreshes_done_.notify_all();
  };
  auto failure = [](const std::string& cause) {
    std::string message = fmt::format("刷新索引失败: {}", cause);
    utils::IndexLog("{}", message);
    return TextReply(500, message);
  };
  try {
    std::thread([this, ctx, target = std::move(target), done, finish, failure]() mutable {
      Status status = engine_.Refresh(ctx);
      done(status.ok() ? RedirectReply(303, target, "POST") : failure(status.error().message()));
      // `done` may own I/O objects of the server; they must go before Stop can return.
      done = nullptr;
      finish();
    }).detach();
  } catch (const std::system_error& e) {
    done(failure(e.what()));
    finish();
  }
}

}  // namespace tarnwick::webserver
