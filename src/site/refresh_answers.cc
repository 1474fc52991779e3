#include "site/refresh_answers.h"

#include <fmt/format.h>

#include <utility>

#include "config/duration.h"
#include "site/form.h"
#include "site/not_ready_page.h"
#include "site/request_checks.h"
#include "utils/logger.h"

namespace tarnwick::site {
namespace {

// Where the answer to `request` sends the visitor: the form's "path" target.
std::string landingOf(const RefreshRequest& request) {
  auto value = FormValue("path", request.query, request.content_type, request.body);
  std::string target = RefreshRedirectTarget(value.value_or(""));
  if (request.rights && !request.rights->SeesEverything()) {
    // A folder hidden from the visitor is not refreshed into view: the answer lands on the root.
    const Route page = RouteRequest("GET", target);
    if (page.kind != Route::Kind::kDirectory || request.rights->HidesFolder(page.segments)) {
      return "/";
    }
  }
  return target;
}

}  // namespace

// A refresh for one POST /refresh, under the refresh deadline, asked of the engine's scheduler.
// Leaving cancels the request's context: it leaves its group at once (the listing goes on for the
// others, and is cancelled when nobody waits any more) and is answered with that context's error,
// which the index log keeps.
class RefreshAnswers::DeferredRefresh : public Deferred {
 public:
  DeferredRefresh(RefreshAnswers& answers, RefreshRequest request)
      : answers_(answers),
        request_(std::move(request)),
        ctx_(utils::Context::WithTimeout(kRefreshTimeout)) {}

  void Start(std::function<void(Reply)> done) override {
    answers_.refresh(request_, ctx_, std::move(done));
  }
  void Leave() override { ctx_.Cancel(); }
  std::optional<std::chrono::steady_clock::duration> Deadline() const override {
    return std::nullopt;  // the refresh's own deadline answers
  }
  Reply TimedOut() const override { return TextReply(504, "504 Gateway Timeout"); }
  bool Sheddable() const override { return false; }

 private:
  RefreshAnswers& answers_;
  RefreshRequest request_;
  utils::Context ctx_;
};

RefreshAnswers::RefreshAnswers(core::IndexEngine& engine, const config::Config& cfg,
                               bool retryUntilTree, DirectoryAnswers& directory)
    : engine_(engine), directory_(directory), retry_until_tree_(retryUntilTree) {
  if (auto interval = config::ParseDuration(cfg.Index.RefreshInterval)) {
    refresh_interval_ = *interval;
  }
}

RefreshAnswers::~RefreshAnswers() { Stop(); }

void RefreshAnswers::Start() {
  {
    std::lock_guard lock(mu_);
    if (stopping_ || started_) return;
    started_ = true;
  }
  core::RefreshScheduler& scheduler = engine_.Refreshes();
  auto stamp = [this](const Status& status) {
    if (status.ok()) directory_.TreeRefreshed();
  };
  if (refresh_interval_.count() > 0)
    scheduler.StartPeriodic(refresh_interval_, kRefreshTimeout, stamp);
  // Pages answer at once, 503 until a tree is in service; the tries run beside them.
  if (retry_until_tree_ && !engine_.HasIndex()) scheduler.StartRetries(kRefreshTimeout, stamp);
}

void RefreshAnswers::Stop() {
  std::set<core::RefreshScheduler::Ticket> waiting;
  bool started = false;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    started = started_;
    waiting.swap(refreshes_);
  }
  // The engine outlives the site and may serve another; only what the site asked for ends.
  core::RefreshScheduler& scheduler = engine_.Refreshes();
  if (started) {
    scheduler.StopPeriodic();
    scheduler.StopRetries();
  }
  for (const auto& ticket : waiting) scheduler.Withdraw(ticket);
}

Answer RefreshAnswers::Handle(const Request& request, const Route& route,
                              std::shared_ptr<const Visibility> rights) {
  Answer answer;
  if (IsCrossSiteRequest(request.Header("Origin"), request.Header("Sec-Fetch-Site").value_or(""),
                         request.Header("Host").value_or(""))) {
    answer.reply = TextReply(403, "禁止跨站刷新");
    return answer;
  }
  answer.deferred = std::make_unique<DeferredRefresh>(
      *this, RefreshRequest{route.query, std::string(request.Header("Content-Type").value_or("")),
                            request.body, std::move(rights)});
  return answer;
}

void RefreshAnswers::refresh(const RefreshRequest& request, const utils::Context& ctx,
                             std::function<void(Reply)> done) {
  std::string target = landingOf(request);
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
  }
  // What Stop must withdraw: the request until it is answered.
  struct Pending {
    core::RefreshScheduler::Ticket ticket;
    bool answered = false;
  };
  auto pending = std::make_shared<Pending>();
  // The answer is made on the scheduler's thread once the refresh that covers the request ends.
  auto answer = [this, pending, target = std::move(target),
                 done = std::move(done)](const Status& status) {
    done(answerOf(status, target));
    // Last: until here Stop may find the request and withdraw it, which waits for this answer to
    // end, so the site outlives every use of it above.
    std::lock_guard lock(mu_);
    pending->answered = true;
    refreshes_.erase(pending->ticket);
  };
  core::RefreshScheduler::Ticket ticket = engine_.Refreshes().Submit(ctx, std::move(answer));
  if (!ticket) return;
  {
    std::lock_guard lock(mu_);
    if (!stopping_) {
      pending->ticket = ticket;
      if (!pending->answered) refreshes_.insert(std::move(ticket));
      return;
    }
  }
  // Stop has passed: nothing may answer any more. Withdrawing waits for an answer being made,
  // which takes mu_, so it is called without it.
  engine_.Refreshes().Withdraw(ticket);
}

Reply RefreshAnswers::answerOf(const Status& status, const std::string& target) {
  if (status.ok()) {
    directory_.TreeRefreshed();
    return RedirectReply(303, target, "POST");
  }
  // Visitors are told the kind of failure; the endpoint and request id go to the log only.
  utils::IndexLog("刷新索引失败: {}", status.error().message());
  if (engine_.HasIndex()) {
    return TextReply(500, fmt::format("刷新索引失败: {}", VisitorReason(status.error())));
  }
  // Still no tree: the page the button was pressed on answers again, in visitors' words.
  Route page = RouteRequest("GET", target);
  if (page.kind != Route::Kind::kDirectory) page = RouteRequest("GET", "/");
  return directory_.NotReady(page, false);
}

}  // namespace tarnwick::site
