// Refreshes as the site answers and asks for them: POST /refresh (a deferred answer, 303 to the
// page it was sent from once the listing that covers it ends), the periodic refresh of [index]
// refresh_interval, and the tries for a first tree after a failed start-up refresh.
//
// Every refresh is asked of the engine's refresh scheduler (one listing at a time, shared by every
// refresh asked for while the previous one ran) under a 120-second deadline; a posted refresh's
// request leaves when its client goes. With SiteOptions::retry_until_tree the scheduler tries
// again, with growing pauses, until some refresh succeeds. No thread of the site's own waits for a
// refresh. After any successful refresh the new tree's time is stamped (DirectoryAnswers).
//
// Thread safety: every member may be called from any thread. Stop ends the periodic refresh, the
// retries and the requests still waiting; no deferred answer completes after it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "config/config.h"
#include "core/engine.h"
#include "core/refresh_scheduler.h"
#include "site/answer.h"
#include "site/directory_answers.h"
#include "site/request.h"
#include "site/routing.h"
#include "site/visibility.h"
#include "utils/context.h"

namespace tarnwick::site {

inline constexpr std::chrono::seconds kRefreshTimeout{120};

// What a refresh reads of its request.
struct RefreshRequest {
  std::string query;         // raw query string
  std::string content_type;  // the Content-Type header
  std::string body;
  std::shared_ptr<const Visibility> rights;  // null: everything is seen
};

class RefreshAnswers {
 public:
  // `directory` stamps refreshed trees and answers while there is none; it outlives this.
  RefreshAnswers(core::IndexEngine& engine, const config::Config& cfg, bool retryUntilTree,
                 DirectoryAnswers& directory);
  ~RefreshAnswers();  // Stop()
  RefreshAnswers(const RefreshAnswers&) = delete;
  RefreshAnswers& operator=(const RefreshAnswers&) = delete;

  // Starts the background refreshes: the periodic one, and the tries for a first tree.
  void Start();
  // Ends the background refreshes and withdraws the requests still waiting.
  void Stop();

  // The answer to POST /refresh routed as `route`: 403 "禁止跨站刷新" for a post from another
  // site, otherwise the deferred refresh. `rights`: what the visitor may see (null: everything).
  Answer Handle(const Request& request, const Route& route,
                std::shared_ptr<const Visibility> rights);
  // Where the background tries for a first tree stand (not retrying unless Start began them).
  core::RetryProgress FirstTreeProgress() const { return engine_.Refreshes().Retries(); }

 private:
  class DeferredRefresh;

  // Asks the engine's scheduler for a refresh under `ctx` and calls `done` on its thread with the
  // answer: 303 to the form's "path" target, or 500 "刷新索引失败: <VisitorReason>" (while no tree
  // is in service, the target's 503 page instead). `done` is not called once Stop has begun.
  void refresh(const RefreshRequest& request, const utils::Context& ctx,
               std::function<void(Reply)> done);
  // The answer to a refresh that ended with `status`, for the page at `target`.
  Reply answerOf(const Status& status, const std::string& target);

  core::IndexEngine& engine_;
  DirectoryAnswers& directory_;
  std::chrono::seconds refresh_interval_{0};  // 0: no periodic refresh
  const bool retry_until_tree_;

  std::mutex mu_;
  std::set<core::RefreshScheduler::Ticket> refreshes_;  // unanswered refreshes; guarded by mu_
  bool started_ = false;                                // guarded by mu_
  bool stopping_ = false;                               // guarded by mu_
};

}  // namespace tarnwick::site
