// The web index as answers to requests, with no sockets: Handle turns one request into its reply,
// or into a deferred answer the transport waits for (a refresh, a search, the page of a huge
// folder).
//
// Directory answers (the HTML page, or the JSON listing on "?format=json" or an Accept that
// prefers JSON) are rendered from the engine's immutable tree once per tree, compressed once into
// gzip and brotli, and cached with their entity tag (see PageCache); each request picks its coding
// by Accept-Encoding and is answered 304 when its validators still hold. Searches and the pages of
// huge folders are rendered on the RenderPool, below the I/O threads' priority, shared by
// identical requests and dropped when their requests leave; a search has a deadline, and past the
// pool's queue bound the answer is 503 with Retry-After. A refresh runs on a thread of its own
// under a 120-second deadline through the engine's refresh scheduler (one listing at a time, shared
// by every refresh asked for while the previous one ran); its request leaves when its client goes.
// Requests whose Host is not a name of this server get 421 before anything else (DNS rebinding).
// With [index] refresh_interval set, the scheduler also refreshes on that period. Until a tree is
// in service, directory requests are answered 503 with Retry-After (NotReadyReply); with
// SiteOptions::retry_until_tree the scheduler meanwhile tries again, with growing pauses, until
// some refresh succeeds. No thread of the site's own waits for a refresh.
//
// Thread safety: every member may be called from any thread. Stop cancels running refreshes,
// retries and renders and waits for their threads; no deferred answer completes after it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/change_hints.h"
#include "core/engine.h"
#include "core/refresh_scheduler.h"
#include "site/access_control.h"
#include "site/answer.h"
#include "site/handler.h"
#include "site/host_check.h"
#include "site/metrics.h"
#include "site/page_cache.h"
#include "site/page_reply.h"
#include "site/render_pool.h"
#include "site/request.h"
#include "site/revalidation.h"
#include "site/routing.h"
#include "site/tree_clock.h"
#include "site/visibility.h"
#include "utils/context.h"
#include "utils/error.h"

namespace tarnwick::site {

inline constexpr std::chrono::seconds kRefreshTimeout{120};
// Folders with at least this many rows are rendered on the render pool (about 4 MB of page).
inline constexpr size_t kDeferredRenderRows = 20000;

struct SiteOptions {
  // When the site starts with no tree (the start-up refresh failed), refresh again in the
  // background with growing pauses until a tree is in service.
  bool retry_until_tree = false;
  // The render pool: its threads (0: one a core but one, at least two), the renders that may wait
  // for a thread before new ones are answered 503, and how long a search may take, its wait
  // included, before it is answered 503.
  size_t render_threads = 0;
  size_t max_queued_renders = 64;
  std::chrono::steady_clock::duration search_timeout = std::chrono::seconds(10);
  // Pages past this many bytes are cached in their compressed forms only.
  size_t max_whole_page = 16 << 20;
  // With [events]: where hinted keys are looked up (null: the configured bucket's COS client).
  std::shared_ptr<const core::RangeLister> hint_lister;
};

// What a refresh reads of its request.
struct RefreshRequest {
  std::string query;         // raw query string
  std::string content_type;  // the Content-Type header
  std::string body;
  std::shared_ptr<const Visibility> rights;  // null: everything is seen
};

class Site : public Handler {
 public:
  Site(core::IndexEngine& engine, const config::Config& cfg, SiteOptions options = {});
  ~Site() override;  // Stop()
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  // Why the site cannot serve (its users file could not be read): every request of the public
  // listener is then refused, and the runner does not serve the site. Ok otherwise.
  const Status& StartupError() const { return startup_error_; }

  // The Host names the public listener answers to, known once it is bound (until then: the
  // loopback names).
  void SetHostCheck(HostCheck check) override;
  // Starts the background refreshes: the periodic one, and the tries for a first tree.
  void Start() override;
  // Ends the background refreshes, running refreshes and renders; waits for their threads.
  void Stop() override;

  // The answer of the public listener to `request`.
  Answer Handle(const Request& request) override;
  // The admin listener's answer: GET /healthz, GET /metrics, otherwise 404 or 405.
  Reply HandleAdmin(std::string_view method, std::string_view target) override;
  // Counts one answer of the public listener for /metrics.
  void CountAnswer(int status) override { answers_.Count(status); }

  // The directory page or JSON listing (200 or 304), or 404, for a directory route; 503 while no
  // tree is in service. The answer of a slow render is computed on the calling thread.
  // `rights`: what the visitor may see (null: everything).
  Reply Directory(const Route& route, const DirectoryRequest& request = {},
                  std::shared_ptr<const Visibility> rights = nullptr);
  // Where the background tries for a first tree stand (not retrying unless Start began them).
  core::RetryProgress FirstTreeProgress() const { return engine_.Refreshes().Retries(); }
  // The change hints of POST /events (null without [events]).
  core::ChangeHints* Hints() { return hints_.get(); }
  // Where deferred renders run (see RenderPool).
  RenderPool& Renders() { return renders_; }

  // The answers of deferred renders that have none: their work failed, the render queue was full,
  // a search ran out of time.
  static Reply RenderFailedReply(const std::string& error);
  static Reply BusyReply();
  static Reply SearchTimedOutReply();

 private:
  class DeferredRender;
  class DeferredRefresh;
  class DeferredLogin;
  struct DirectoryAnswer;

  DirectoryAnswer answerDirectory(const Route& route, const DirectoryRequest& request,
                                  const std::shared_ptr<const Visibility>& rights);
  // Asks the engine's scheduler for a refresh under `ctx` and calls `done` on its thread with the
  // answer: 303 to the form's "path" target, or 500 "刷新索引失败: <VisitorReason>" (while no tree
  // is in service, the target's 503 page instead). `done` is not called once the site stops.
  void refresh(const RefreshRequest& request, const utils::Context& ctx,
               std::function<void(Reply)> done);
  // After any successful refresh: the new tree's time is stamped.
  void treeRefreshed();
  Reply notReady(const Route& route, bool json);
  Reply events(const Request& request);
  // The deferred answer of a request whose credentials are new: checked on the render pool, then
  // the request is handled again (see site_login.cc).
  std::unique_ptr<Deferred> Login(const Request& request);

  core::IndexEngine& engine_;
  const config::Config& cfg_;
  const SiteOptions options_;
  std::unique_ptr<AccessControl> access_;     // null without [access]
  std::unique_ptr<core::ChangeHints> hints_;  // null without [events]
  std::atomic<uint64_t> hint_posts_{0}, hint_bad_signatures_{0}, hint_bad_bodies_{0};
  Status startup_error_;
  std::chrono::seconds refresh_interval_{0};  // 0: no periodic refresh

  std::mutex host_mu_;
  HostCheck host_check_{ListenerScope::kLoopback, "", std::nullopt};  // guarded by host_mu_

  PageCache cache_;
  TreeClock clock_;
  AnswerCounter answers_;
  RenderPool renders_;

  std::mutex mu_;
  std::set<core::RefreshScheduler::Ticket> refreshes_;  // unanswered refreshes; guarded by mu_
  bool started_ = false;                                // guarded by mu_
  bool stopping_ = false;                               // guarded by mu_
};

}  // namespace tarnwick::site
