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
#include <list>
#include <optional>
#include <thread>
#include <vector>

#include "site/host_check.h"
#include "utils/format.h"
#include "utils/logger.h"
#include "webserver/connection.h"
#include "webserver/listen_address.h"

namespace tarnwick::webserver {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using site::HostCheck;
using site::ListenerScope;

// Connections closed at once when accept finds no descriptor left.
constexpr size_t kAcceptRoom = 16;

// I/O threads: one a core, at least two and at most four. Every thread runs the one io_context,
// whose scheduler hands out work under one lock; past four threads they contend on that lock more
// than they add (on 15 cores, 14 threads served no more pages than 4, and a burst of 3,000 dropped
// searches held a new page up for 1 s instead of 0.1 s).
unsigned ioThreads() { return std::clamp(std::thread::hardware_concurrency(), 2u, 4u); }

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

// Where a listener bound to `address` can be reached from.
ListenerScope scopeOf(asio::ip::address address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  if (address.is_loopback()) return ListenerScope::kLoopback;
  if (address.is_unspecified()) return ListenerScope::kWildcard;
  return ListenerScope::kPublic;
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
  std::list<tcp::acceptor> acceptors;  // public first, then admin; destroyed before the io_context
  std::optional<Error> serve_error;    // set on the I/O threads before they stop

  asio::awaitable<void> acceptLoop(Server& server, tcp::acceptor& acceptor, bool admin) {
    auto backoff = std::chrono::milliseconds(0);
    for (;;) {
      asio::any_io_executor strand = asio::make_strand(ioc);
      auto [ec, socket] =
          co_await acceptor.async_accept(strand, asio::as_tuple(asio::use_awaitable));
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (ec) {
        if (ec == asio::error::no_descriptors || ec.value() == ENFILE) {
          // Out of descriptors after all (files of our own, other processes): make room now.
          server.Connections().Shed(kAcceptRoom);
        }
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
      // Room for this one: past the limit, the connections waiting longest for a request go.
      server.Connections().Trim(1);
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      asio::co_spawn(
          strand,
          ServeConnection({server.GetHandler(), server.Connections(), server.GetTimeouts()},
                          std::move(socket), admin),
          asio::detached);
    }
  }
};

Server::Server(site::Handler& handler, ServerOptions options)
    : address_(std::move(options.address)),
      display_url_(utils::FormatWebAddress(address_)),
      admin_address_(std::move(options.admin_address)),
      allowed_hosts_(std::move(options.allowed_hosts)),
      timeouts_(options.timeouts),
      connections_(options.connection_limit ? options.connection_limit
                                            : ConnectionRegistry::LimitFromDescriptors()),
      handler_(handler),
      rt_(std::make_unique<Runtime>()) {}

Server::~Server() { Stop(); }

Result<uint16_t> Server::listen(const std::string& address, bool admin) {
  auto hp = SplitHostPort(address);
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
    return Error(fmt::format("listen tcp {}: {}: {}", address, step, systemMessage(ec)));
  };
  tcp::acceptor& acceptor = rt_->acceptors.emplace_back(rt_->ioc);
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

  asio::co_spawn(rt_->ioc, rt_->acceptLoop(*this, acceptor, admin), asio::detached);
  const tcp::endpoint bound = acceptor.local_endpoint(ec);
  if (ec) return fail("getsockname");
  if (!admin) {
    HostCheck check(scopeOf(bound.address()), hp->host, allowed_hosts_);
    answers_any_host_ = check.AllowsAnyHost();
    handler_.SetHostCheck(std::move(check));
  }
  return bound.port();
}

Status Server::Start() {
  TW_RETURN_IF_ERROR(Listen());
  return Serve();
}

Result<uint16_t> Server::Listen() {
  utils::IndexLog("Web 索引服务监听: {}", address_);
  auto port = listen(address_, false);
  if (!port.ok()) return port.error();
  if (auto hp = SplitHostPort(address_); hp && hp->port == "0") {
    // The announced address names the port the system picked.
    display_url_ = utils::FormatWebAddress(fmt::format("{}:{}", hp->host, *port));
  }
  if (answers_any_host_) {
    utils::IndexLog(
        "⚠️ 未设置 [webserver] allowed_hosts，任何主机名的请求都会得到答复，"
        "其他网站可借 DNS 重绑定读取本服务的页面");
  }
  if (!admin_address_.empty()) {
    utils::IndexLog("管理接口监听: {}", admin_address_);
    auto admin = listen(admin_address_, true);
    if (!admin.ok()) return admin.error();
    admin_port_ = *admin;
  }
  return *port;
}

Status Server::Serve() {
  handler_.Start();
  const unsigned threads = ioThreads();
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([this] { rt_->ioc.run(); });
  rt_->ioc.run();
  for (auto& t : pool) t.join();
  if (rt_->serve_error) return *rt_->serve_error;
  return Error("http: Server closed");
}

void Server::Stop() {
  rt_->ioc.stop();
  handler_.Stop();
}

}  // namespace tarnwick::webserver
