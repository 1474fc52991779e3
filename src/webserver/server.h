// The web index server: directory pages on every path and POST /refresh, over HTTP/1.1.
//
// Serving is asynchronous on a few I/O threads: each connection is a coroutine on its own strand,
// so an idle or slow connection costs a socket, never a thread. Directory answers (the HTML page,
// or the JSON listing on "?format=json" or an Accept that prefers JSON) are rendered from the
// engine's immutable tree once per tree, compressed once into gzip and brotli, and cached with
// their entity tag (see PageCache); each request picks its coding by Accept-Encoding and is
// answered 304 when its validators still hold. Searches and the pages of huge folders are rendered
// on the RenderPool, below the I/O threads' priority, shared by identical requests and dropped
// when their clients go; a search has a deadline, and past the pool's queue bound the answer is 503
// with Retry-After. A refresh never runs on an I/O
// thread: it waits on a thread of its own, under a 120-second deadline, for the engine's gate (one
// listing at a time, shared by every refresh asked for while the previous one ran), and stops
// waiting when its client disconnects; the answer is written once it finishes. Every wait on a
// client has a time-out (Timeouts), and past the connection limit the connections that have waited
// longest for a request are closed, so clients cannot use up the server's descriptors. With [index]
// refresh_interval set, a PeriodicRefresh thread also refreshes on that period. With [webserver]
// admin_address set, a second listener answers /healthz and /metrics only, so no bucket path is
// shadowed. Until a tree is in service, directory requests are answered 503 with Retry-After
// (NotReadyReply); with ServerOptions::retry_until_tree a FirstTreeRetry thread meanwhile tries
// again, with growing pauses, until some refresh succeeds.
//
// Thread safety: Start blocks the calling thread and serves on it plus the I/O threads. Stop may be
// called from any thread; it ends serving, cancels running refreshes and retries and waits for
// their threads. handleDirectory, handleRefresh and FirstTreeProgress may be called from any
// thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "config/config.h"
#include "core/context.h"
#include "core/engine.h"
#include "utils/error.h"
#include "webserver/connection_registry.h"
#include "webserver/first_tree_retry.h"
#include "webserver/host_check.h"
#include "webserver/metrics.h"
#include "webserver/page_cache.h"
#include "webserver/periodic_refresh.h"
#include "webserver/render_pool.h"
#include "webserver/revalidation.h"
#include "webserver/routing.h"
#include "webserver/tree_clock.h"

namespace tarnwick::webserver {

inline constexpr std::chrono::seconds kRefreshTimeout{120};
// Folders with at least this many rows are rendered on the render pool (about 4 MB of page).
inline constexpr size_t kDeferredRenderRows = 20000;

// How long the server waits for its clients; the defaults are nginx's.
struct Timeouts {
  std::chrono::steady_clock::duration header = std::chrono::seconds(60);  // a request's header
  std::chrono::steady_clock::duration body = std::chrono::seconds(60);    // a pause inside a body
  std::chrono::steady_clock::duration idle =
      std::chrono::seconds(75);  // between kept-alive requests
  std::chrono::steady_clock::duration send =
      std::chrono::seconds(60);  // a write making no progress
};

struct ServerOptions {
  Timeouts timeouts;
  // Open connections before the longest-waiting are closed; 0: from the open-file limit.
  size_t connection_limit = 0;
  // When Start finds no tree (the start-up refresh failed), refresh again in the background with
  // growing pauses until a tree is in service (FirstTreeRetry).
  bool retry_until_tree = false;
  // The render pool: its threads (0: one a core but one, at least two), the renders that may wait
  // for a thread before new ones are answered 503, and how long a search may take, its wait
  // included, before it is answered 503.
  size_t render_threads = 0;
  size_t max_queued_renders = 64;
  std::chrono::steady_clock::duration search_timeout = std::chrono::seconds(10);
  // Pages past this many bytes are cached in their compressed forms only.
  size_t max_whole_page = 16 << 20;
};

// What handleRefresh needs of a POST /refresh request.
struct RefreshRequest {
  std::string query;         // raw query string
  std::string content_type;  // the Content-Type header
  std::string body;
};

// What handleDirectory reads of a request besides its route.
struct DirectoryRequest {
  std::string accept_encoding;  // the Accept-Encoding header, empty when absent
  std::string accept;           // the Accept header, empty when absent
  Preconditions preconditions;
};

// A directory answer whose render is too slow for an I/O thread (a search, or the page of a huge
// folder): `work` runs on the render pool, shared by every request under `key`, and `answer` makes
// each request's reply from the page (its coding, 304) on the request's own thread.
struct DeferredDirectory {
  std::string key;
  RenderPool::Work work;
  std::function<Reply(const PageCache::PagePtr&)> answer;
  bool search = false;  // searches have a deadline (ServerOptions::search_timeout)
};

// The answer to a directory request: a reply now, or a deferred render.
struct DirectoryAnswer {
  std::optional<Reply> reply;
  std::optional<DeferredDirectory> deferred;
};

class Server {
 public:
  Server(core::IndexEngine& engine, const config::Config& cfg, ServerOptions options = {});
  ~Server();  // calls Stop(); Start must have returned before the server is destroyed
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Logs the listen addresses and binds them. A failure returns the system's reason ("listen tcp
  // 127.0.0.1:8888: bind: address already in use"). Called once, before Serve. Makes the Host check
  // from where the public listener is bound, and logs a warning when it lets every Host through.
  Status Listen();
  // Serves on the bound listeners until serving fails or Stop is called ("http: Server closed").
  Status Serve();
  // Listen, then Serve.
  Status Start();
  // Ends serving: Start returns, running refreshes are cancelled and their threads awaited.
  void Stop();

  const std::string& DisplayURL() const { return display_url_; }
  // The admin listen address (trimmed WebServer.AdminAddress); empty: no admin listener.
  const std::string& AdminAddress() const { return admin_address_; }
  const std::string& Address() const { return address_; }

  // The directory page or JSON listing (200 or 304), or 404, for a directory route; 503 while no
  // tree is in service. A render too slow for an I/O thread comes back deferred.
  DirectoryAnswer AnswerDirectory(const Route& route, const DirectoryRequest& request = {});
  // AnswerDirectory with a deferred render run on the calling thread.
  Reply handleDirectory(const Route& route, const DirectoryRequest& request = {});
  // The answers of deferred renders that have none: their work failed, the render queue was full,
  // a search ran out of time.
  static Reply RenderFailedReply(const std::string& error);
  static Reply BusyReply();
  static Reply SearchTimedOutReply();
  // Starts a refresh on a thread of its own under `ctx` and calls `done` there with the answer:
  // 303 to the form's "path" target, or 500 "刷新索引失败: <VisitorReason>" (while no tree is in
  // service, the target's 503 page instead). `done` is not called when the server is stopping.
  void handleRefresh(const RefreshRequest& request, const core::Context& ctx,
                     std::function<void(Reply)> done);
  // The admin listener's answer: GET /healthz, GET /metrics, otherwise 404 or 405.
  Reply handleAdmin(std::string_view method, std::string_view target);
  // Where the background tries for a first tree stand (not retrying unless started by Start).
  RetryProgress FirstTreeProgress() const { return first_tree_.Progress(); }
  // Whether the public listener answers a request whose Host header reads `host` (HostCheck of
  // the bound address, made by Listen).
  bool HostAllowed(std::string_view host) const { return host_check_.Allows(host); }
  // Counts one answer of the public listener for /metrics.
  void CountAnswer(int status) { answers_.Count(status); }
  // Where deferred renders run (see RenderPool); stopped with the server.
  RenderPool& Renders() { return renders_; }
  ConnectionRegistry& Connections() { return connections_; }
  const Timeouts& GetTimeouts() const { return timeouts_; }
  std::chrono::steady_clock::duration SearchTimeout() const { return search_timeout_; }

 private:
  struct Runtime;  // the I/O machinery, kept out of this header

  // One refresh of the periodic loop: counted by the engine, logged like any refresh failure.
  void periodicRefresh(const core::Context& ctx);
  // After any successful refresh: the new tree's time is stamped and the retries for a first tree
  // end.
  void treeRefreshed();
  Reply notReady(const Route& route, bool json);
  Status listen(const std::string& address, bool admin);

  core::IndexEngine& engine_;
  const config::Config& cfg_;
  std::string address_;
  std::string display_url_;
  std::string admin_address_;
  // Set by Listen, before serving.
  HostCheck host_check_{ListenerScope::kLoopback, "", std::nullopt};
  std::chrono::seconds refresh_interval_{0};  // 0: no periodic refresh
  bool retry_until_tree_ = false;
  Timeouts timeouts_;
  std::chrono::steady_clock::duration search_timeout_;
  size_t max_whole_page_;
  ConnectionRegistry connections_;
  PageCache cache_;
  TreeClock clock_;
  AnswerCounter answers_;
  RenderPool renders_;
  std::unique_ptr<PeriodicRefresh> periodic_;
  FirstTreeRetry first_tree_;

  std::mutex mu_;
  std::condition_variable refreshes_done_;
  std::list<core::Context> refreshes_;  // contexts of running refreshes; guarded by mu_
  bool stopping_ = false;               // guarded by mu_

  std::unique_ptr<Runtime> rt_;
};

// A server for `engine` and `cfg` on the trimmed WebServer.Address, or 127.0.0.1:8888 when blank.
std::unique_ptr<Server> New(core::IndexEngine& engine, const config::Config& cfg,
                            ServerOptions options = {});

}  // namespace tarnwick::webserver
