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
#include <system_error>
#include <thread>
#include <vector>

#include "config/duration.h"
#include "utils/format.h"
#include "utils/logger.h"
#include "utils/time_text.h"
#include "utils/trim.h"
#include "webserver/compression.h"
#include "webserver/connection.h"
#include "webserver/form.h"
#include "webserver/json_listing.h"
#include "webserver/listen_address.h"
#include "webserver/negotiation.h"
#include "webserver/not_ready_page.h"
#include "webserver/page.h"
#include "webserver/page_data.h"
#include "webserver/render_stop.h"
#include "webserver/url_path.h"

namespace tarnwick::webserver {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr size_t kCacheBytes = 64 << 20;
constexpr size_t kCacheShards = 4;
// The compressed-only pages of huge folders (a 300,000-file folder: about 66 MB of page, some
// 12 MB in its two compressed forms).
constexpr size_t kLargeCacheBytes = 256 << 20;
// The render pool's threads unless set: one a core but one, at least two, so that one huge render
// never holds up every search. They run below the I/O threads' priority and so take what page
// answers leave.
size_t renderThreads(size_t configured) {
  if (configured) return configured;
  const unsigned cores = std::thread::hardware_concurrency();
  return std::max(2u, cores > 1 ? cores - 1 : 1);
}
// Connections closed at once when accept finds no descriptor left.
constexpr size_t kAcceptRoom = 16;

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

// The cached form of one rendered answer: plain bytes, both compressed forms and the tag. A page
// past the cache's per-page limit keeps its compressed forms only (sent decoded when a client
// takes no coding). With `stop`, a render that it ends throws RenderStopped between the steps.
PageCache::PagePtr cachedAnswer(std::string plain, std::chrono::system_clock::time_point freshUntil,
                                size_t maxWholePage, const core::Context* stop) {
  CachedPage page;
  page.fresh_until = freshUntil;
  CheckStop(stop);
  page.gzip = GzipCompress(plain);
  CheckStop(stop);
  page.brotli = BrotliCompress(plain);
  page.etag = WeakETag(plain);
  if (plain.size() > maxWholePage) {
    page.plain_size = plain.size();
  } else {
    page.plain = std::move(plain);
  }
  return std::make_shared<const CachedPage>(std::move(page));
}

// One request's answer from a rendered page: 304 when its validators hold, otherwise the form of
// the page its Accept-Encoding takes. `owner` keeps the page alive while the body is written.
Reply pageReply(const CachedPage& page, const std::shared_ptr<const void>& owner,
                std::chrono::sys_seconds lastModified,
                std::optional<std::chrono::seconds> presign, bool json,
                const DirectoryRequest& request) {
  Reply reply;
  reply.etag = page.etag;
  // A page of signed links changes when it is re-rendered: its own time is the signing time, so a
  // client revalidating by date never keeps links past half their life.
  auto pageModified = lastModified;
  if (presign) {
    pageModified = std::max(
        lastModified, std::chrono::floor<std::chrono::seconds>(page.fresh_until - *presign / 2));
  }
  reply.last_modified = utils::HttpDate(pageModified);
  reply.cache_control = "no-cache";
  reply.vary = "Accept-Encoding, Accept";
  if (NotModified(request.preconditions, page.etag, pageModified)) {
    reply.status = 304;
    return reply;
  }
  reply.status = 200;
  reply.content_type = json ? kJsonContentType : kHtmlContentType;
  const ContentCoding coding = ChooseCoding(request.accept_encoding);
  reply.content_encoding = std::string(CodingToken(coding));
  // Aliasing pointers: each form keeps the whole cached answer alive while it is written.
  switch (coding) {
    case ContentCoding::kBrotli:
      reply.body = std::shared_ptr<const std::string>(owner, &page.brotli);
      break;
    case ContentCoding::kGzip:
      reply.body = std::shared_ptr<const std::string>(owner, &page.gzip);
      break;
    case ContentCoding::kIdentity:
      if (page.CompressedOnly()) {
        reply.body = std::shared_ptr<const std::string>(owner, &page.brotli);
        reply.decode_brotli = true;
        reply.decoded_length = page.plain_size;
      } else {
        reply.body = std::shared_ptr<const std::string>(owner, &page.plain);
      }
      break;
  }
  return reply;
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
      asio::co_spawn(strand, ServeConnection(server, std::move(socket), admin), asio::detached);
    }
  }
};

Server::Server(core::IndexEngine& engine, const config::Config& cfg, ServerOptions options)
    : engine_(engine),
      cfg_(cfg),
      timeouts_(options.timeouts),
      search_timeout_(options.search_timeout),
      max_whole_page_(options.max_whole_page),
      connections_(options.connection_limit ? options.connection_limit
                                            : ConnectionRegistry::LimitFromDescriptors()),
      cache_(kCacheBytes, options.max_whole_page, kCacheShards, kLargeCacheBytes),
      renders_(renderThreads(options.render_threads), options.max_queued_renders),
      first_tree_(kRefreshTimeout,
                  [this](const core::Context& ctx) {
                    Status status = engine_.Refresh(ctx);
                    if (status.ok()) treeRefreshed();
                    return status;
                  }),
      rt_(std::make_unique<Runtime>()) {
  retry_until_tree_ = options.retry_until_tree;
  std::string_view address = utils::TrimSpace(cfg.WebServer.Address);
  address_ = address.empty() ? std::string(config::kDefaultAddress) : std::string(address);
  display_url_ = utils::FormatWebAddress(address_);
  admin_address_ = std::string(utils::TrimSpace(cfg.WebServer.AdminAddress));
  if (auto interval = config::ParseDuration(cfg.Index.RefreshInterval)) {
    refresh_interval_ = *interval;
  }
  // The tree of the start-up refresh went into service just before the server was made.
  clock_.Stamp(engine.CurrentTree(), std::chrono::system_clock::now());
}

Server::~Server() { Stop(); }

std::unique_ptr<Server> New(core::IndexEngine& engine, const config::Config& cfg,
                            ServerOptions options) {
  return std::make_unique<Server>(engine, cfg, options);
}

Status Server::listen(const std::string& address, bool admin) {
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
  return Ok();
}

Status Server::Start() {
  TW_RETURN_IF_ERROR(Listen());
  return Serve();
}

Status Server::Listen() {
  utils::IndexLog("Web 索引服务监听: {}", address_);
  TW_RETURN_IF_ERROR(listen(address_, false));
  boost::system::error_code ec;
  const auto bound = rt_->acceptors.front().local_endpoint(ec).address();
  host_check_ =
      HostCheck(scopeOf(bound), SplitHostPort(address_)->host, cfg_.WebServer.AllowedHosts);
  if (host_check_.AllowsAnyHost()) {
    utils::IndexLog(
        "⚠️ 未设置 [webserver] allowed_hosts，任何主机名的请求都会得到答复，"
        "其他网站可借 DNS 重绑定读取本服务的页面");
  }
  if (!admin_address_.empty()) {
    utils::IndexLog("管理接口监听: {}", admin_address_);
    TW_RETURN_IF_ERROR(listen(admin_address_, true));
  }
  return Ok();
}

Status Server::Serve() {
  {
    std::lock_guard lock(mu_);
    if (!stopping_ && refresh_interval_.count() > 0) {
      periodic_ = std::make_unique<PeriodicRefresh>(
          refresh_interval_, kRefreshTimeout,
          [this](const core::Context& ctx) { periodicRefresh(ctx); });
      periodic_->Start();
    }
    // Pages answer at once, 503 until a tree is in service; the tries run beside them.
    if (!stopping_ && retry_until_tree_ && !engine_.HasIndex()) first_tree_.Start();
  }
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
  // The loops' refreshes take no lock of ours, so stopping them under mu_ cannot deadlock.
  if (periodic_) periodic_->Stop();
  first_tree_.Stop();
  for (const auto& ctx : refreshes_) ctx.Cancel();
  rt_->ioc.stop();
  refreshes_done_.wait(lock, [this] { return refreshes_.empty(); });
  lock.unlock();
  renders_.Stop();
}

void Server::periodicRefresh(const core::Context& ctx) {
  Status status = engine_.Refresh(ctx);
  if (status.ok()) {
    treeRefreshed();
  } else {
    utils::IndexLog("刷新索引失败: {}", status.error().message());
  }
}

void Server::treeRefreshed() {
  clock_.Stamp(engine_.CurrentTree(), std::chrono::system_clock::now());
  first_tree_.TreeInService();
}

Reply Server::notReady(const Route& route, bool json) {
  const core::RefreshStats refresh = engine_.Stats();
  const std::string reason = refresh.last_failure_end ? VisitorReason(refresh.last_failure) : "";
  const auto retryAfter = first_tree_.Progress().RetryAfter(std::chrono::steady_clock::now());
  return NotReadyReply(route.segments, route.cleaned_path, json, reason, retryAfter);
}

Reply Server::handleAdmin(std::string_view method, std::string_view target) {
  auto tree = engine_.CurrentTree();
  const core::RefreshStats refresh = engine_.Stats();
  return AdminReply(method, target, tree != nullptr, refresh, first_tree_.Progress(), [&] {
    MetricsSnapshot m;
    m.tree = tree;
    m.refresh = refresh;
    m.answers = answers_.Snapshot();
    m.cache_hits = cache_.Hits();
    m.cache_misses = cache_.Misses();
    m.resident_memory_bytes = ProcessResidentBytes();
    m.start_time_seconds = ProcessStartTimeSeconds();
    return m;
  });
}

Reply Server::RenderFailedReply(const std::string& error) {
  return TextReply(500, fmt::format("渲染页面失败: {}", error));
}

Reply Server::BusyReply() {
  Reply reply = TextReply(503, "503 服务繁忙，请稍后再试");
  reply.retry_after = "2";
  return reply;
}

Reply Server::SearchTimedOutReply() {
  Reply reply = TextReply(503, "503 搜索超时，请稍后再试");
  reply.retry_after = "5";
  return reply;
}

DirectoryAnswer Server::AnswerDirectory(const Route& route, const DirectoryRequest& request) {
  const bool json =
      QueryValue(route.query, "format").value_or("") == "json" || PrefersJson(request.accept);
  // Checked first: a tree, once in service, is never taken away, so the look-up below has one.
  if (!engine_.HasIndex()) return {notReady(route, json), std::nullopt};
  auto dir = engine_.GetDirectory(route.segments);
  if (!dir) return {TextReply(404, "404 page not found"), std::nullopt};
  const auto lastModified = std::chrono::floor<std::chrono::seconds>(
      clock_.TimeOf(dir->tree, std::chrono::system_clock::now()));
  std::string key = PageCache::Key(route.cleaned_path, cfg_.Bucket, cfg_.Region, cfg_.CustomDomain,
                                   cfg_.Endpoint);
  if (json) {
    // The listing also shows the prefix; a distinct suffix keeps it apart from the page.
    key += PageCache::Key("json", cfg_.Prefix, {}, {}, {});
  }
  // Sorted, paged and search answers are cached like plain ones, each under its parsed view.
  DirectoryView view = ParseDirectoryView(route.query);
  if (const std::string viewKey = view.CacheKey(); !viewKey.empty()) {
    key += PageCache::Key("view", viewKey, {}, {}, {});
  }
  const auto presign = PresignExpiry(cfg_);
  // Which links and secret id the page shows are part of what it depends on.
  if (presign) key += PageCache::Key("presign", cfg_.Links.PresignExpiry, cfg_.SecretId, {}, {});

  auto answer = [lastModified, presign, json, request](const PageCache::PagePtr& page) {
    return pageReply(*page, page, lastModified, presign, json, request);
  };
  auto render = [this, route, dir = *dir, view, json, lastModified,
                 presign](const core::Context* stop) {
    // Links are signed from this moment on (whole seconds, as in their key time), so at
    // fresh_until each one still has half its life.
    const auto signedAt =
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    const auto freshUntil =
        presign ? signedAt + *presign / 2 : std::chrono::system_clock::time_point::max();
    std::string body;
    if (view.searching()) {
      body = json ? RenderSearchJson(route.segments, dir.node, cfg_, view, stop)
                  : RenderSearchPage(route.segments, route.cleaned_path, dir.node, cfg_, view, stop);
    } else {
      body = json ? RenderDirectoryJson(route.segments, dir.node, cfg_,
                                        utils::Rfc3339Utc(lastModified), view, stop)
                  : RenderDirectoryPage(route.segments, route.cleaned_path, dir.node, cfg_, view,
                                        stop);
    }
    return cachedAnswer(std::move(body), freshUntil, max_whole_page_, stop);
  };

  const bool slow = view.searching() ||
                    (!view.paged && dir->node.DirectoryCount() + dir->node.FileCount() >=
                                        kDeferredRenderRows);
  if (!slow) {
    PageCache::PagePtr page;
    try {
      page = cache_.GetOrBuild(dir->tree, key, [&] { return render(nullptr); });
    } catch (const std::exception& e) {
      return {RenderFailedReply(e.what()), std::nullopt};
    }
    return {answer(page), std::nullopt};
  }
  if (PageCache::PagePtr page = cache_.Get(dir->tree, key)) {
    cache_.CountLookup(true);
    return {answer(page), std::nullopt};
  }
  DeferredDirectory deferred;
  // The tree's address keeps work for an old tree apart; the work holds the tree, so the address
  // is not reused while the work can still be joined.
  deferred.key = fmt::format("{}\n{}", static_cast<const void*>(dir->tree.get()), key);
  deferred.work = [this, tree = dir->tree, key, render](const core::Context& stop) {
    if (PageCache::PagePtr page = cache_.Get(tree, key)) return page;
    cache_.CountLookup(false);
    PageCache::PagePtr page = render(&stop);
    cache_.Put(tree, key, page);
    return page;
  };
  deferred.answer = std::move(answer);
  deferred.search = view.searching();
  return {std::nullopt, std::move(deferred)};
}

Reply Server::handleDirectory(const Route& route, const DirectoryRequest& request) {
  DirectoryAnswer answer = AnswerDirectory(route, request);
  if (answer.reply) return std::move(*answer.reply);
  PageCache::PagePtr page;
  try {
    page = answer.deferred->work(core::Context());
  } catch (const std::exception& e) {
    return RenderFailedReply(e.what());
  }
  return answer.deferred->answer(page);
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
  // Visitors are told the kind of failure; the endpoint and request id go to the log only.
  auto failure = [](const std::string& cause) {
    utils::IndexLog("刷新索引失败: {}", cause);
    return TextReply(500, fmt::format("刷新索引失败: {}", VisitorReason(cause)));
  };
  try {
    std::thread([this, ctx, target = std::move(target), done, finish, failure]() mutable {
      Status status = engine_.Refresh(ctx);
      Reply answer;
      if (status.ok()) {
        treeRefreshed();
        answer = RedirectReply(303, target, "POST");
      } else {
        answer = failure(status.error().message());
        if (!engine_.HasIndex()) {
          // Still no tree: the page the button was pressed on answers again, in visitors' words.
          Route page = RouteRequest("GET", target);
          if (page.kind != Route::Kind::kDirectory) page = RouteRequest("GET", "/");
          answer = notReady(page, false);
        }
      }
      done(std::move(answer));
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
