// The web index as answers to requests, with no sockets: Handle turns one request into its reply,
// or into a deferred answer the transport waits for (a refresh, a search, the page of a huge
// folder, the check of new credentials).
//
// The site owns one answer of each kind and dispatches to them, in this order: requests whose
// Host is not a name of this server get 421 before anything else (DNS rebinding); with [events],
// POST /events goes to the EventsAnswers; under [access] every other request passes the
// LoginAnswers' gate first; then its route decides: a plain reply (redirects, 404, 405), the
// DirectoryAnswers (pages, JSON listings, searches), or the RefreshAnswers (POST /refresh, which
// also run the periodic refreshes and the tries for a first tree). The AdminAnswers answer the
// admin listener.
//
// The site is the Handler the transport serves (handler.h).
//
// Thread safety: every member may be called from any thread. Stop cancels running refreshes,
// retries, checks and renders and waits for their threads; no deferred answer completes after it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/change_hints.h"
#include "core/engine.h"
#include "core/refresh_scheduler.h"
#include "site/admin_answers.h"
#include "site/answer.h"
#include "site/deferred_replies.h"
#include "site/directory_answers.h"
#include "site/events_answers.h"
#include "site/handler.h"
#include "site/host_check.h"
#include "site/login_answers.h"
#include "site/page_reply.h"
#include "site/refresh_answers.h"
#include "site/render_pool.h"
#include "site/request.h"
#include "site/routing.h"
#include "site/site_options.h"
#include "site/visibility.h"
#include "utils/error.h"

namespace tarnwick::site {

class Site : public Handler {
 public:
  Site(core::IndexEngine& engine, const config::Config& cfg, SiteOptions options = {});
  ~Site() override;  // Stop()
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;

  // Why the site cannot serve (its users file could not be read, or the COS client for change
  // hints could not be made): every request of the public listener is then refused, and the runner
  // does not serve the site. Ok otherwise.
  const Status& StartupError() const { return startup_error_; }

  // The Host names the public listener answers to, known once it is bound (until then: the
  // loopback names).
  void SetHostCheck(HostCheck check) override;
  // Starts the background refreshes: the periodic one, and the tries for a first tree.
  void Start() override { refresh_.Start(); }
  // Ends the background refreshes, running refreshes, checks and renders; waits for their threads.
  void Stop() override;

  // The answer of the public listener to `request`.
  Answer Handle(const Request& request) override;
  // The admin listener's answer: GET /healthz, GET /metrics, otherwise 404 or 405.
  Reply HandleAdmin(std::string_view method, std::string_view target) override {
    return admin_.Handle(method, target);
  }
  // Counts one answer of the public listener for /metrics.
  void CountAnswer(int status) override { admin_.CountAnswer(status); }

  // The directory page or JSON listing (200 or 304), or 404, for a directory route; 503 while no
  // tree is in service. The answer of a slow render is computed on the calling thread.
  // `rights`: what the visitor may see (null: everything).
  Reply Directory(const Route& route, const DirectoryRequest& request = {},
                  std::shared_ptr<const Visibility> rights = nullptr) {
    return directory_.HandleNow(route, request, std::move(rights));
  }
  // Where the background tries for a first tree stand (not retrying unless Start began them).
  core::RetryProgress FirstTreeProgress() const { return refresh_.FirstTreeProgress(); }
  // The change hints of POST /events (null without [events]).
  core::ChangeHints* Hints() { return events_ ? &events_->Hints() : nullptr; }
  // Where deferred renders run (see RenderPool).
  RenderPool& Renders() { return directory_.Renders(); }

  // The answers of deferred renders that have none: their work failed, the render queue was full,
  // a search ran out of time (deferred_replies.h).
  static Reply RenderFailedReply(const std::string& error) {
    return site::RenderFailedReply(error);
  }
  static Reply BusyReply() { return site::BusyReply(); }
  static Reply SearchTimedOutReply() { return site::SearchTimedOutReply(); }

 private:
  // Whether `host`, the Host of a request, is a name of this server (a request without one is let
  // through: every browser sends one).
  bool hostAllowed(std::optional<std::string_view> host);

  Status startup_error_;
  std::mutex host_mu_;
  HostCheck host_check_{ListenerScope::kLoopback, "", std::nullopt};  // guarded by host_mu_
  DirectoryAnswers directory_;
  std::unique_ptr<EventsAnswers> events_;  // null without [events]
  RefreshAnswers refresh_;
  AdminAnswers admin_;
  std::unique_ptr<LoginAnswers> login_;  // null without [access]
};

}  // namespace tarnwick::site
