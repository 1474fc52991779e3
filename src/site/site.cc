#include "site/site.h"

#include <utility>

namespace tarnwick::site {
namespace {

// The answers of [events] (null without it); why they cannot be made goes to `error`.
std::unique_ptr<EventsAnswers> eventsOf(core::IndexEngine& engine, const config::Config& cfg,
                                        const SiteOptions& options, Status& error) {
  if (!cfg.Events) return nullptr;
  auto events = EventsAnswers::Create(engine, cfg, options.hint_lister);
  if (!events.ok()) {
    error = events.error();
    return nullptr;
  }
  return std::move(*events);
}

}  // namespace

Site::Site(core::IndexEngine& engine, const config::Config& cfg, SiteOptions options)
    : directory_(engine, cfg, options),
      events_(eventsOf(engine, cfg, options, startup_error_)),
      refresh_(engine, cfg, options.retry_until_tree, directory_),
      admin_(engine, directory_, events_.get()) {
  if (cfg.Access) {
    auto login = LoginAnswers::Create(*cfg.Access, options,
                                      [this](const Request& request) { return Handle(request); });
    if (login.ok()) {
      login_ = std::move(*login);
    } else {
      startup_error_ = login.error();
    }
  }
}

Site::~Site() { Stop(); }

void Site::SetHostCheck(HostCheck check) {
  std::lock_guard lock(host_mu_);
  host_check_ = std::move(check);
}

bool Site::hostAllowed(std::optional<std::string_view> host) {
  if (!host) return true;
  std::lock_guard lock(host_mu_);
  return host_check_.Allows(*host);
}

void Site::Stop() {
  refresh_.Stop();
  if (events_) events_->Stop();
  if (login_) login_->Stop();
  directory_.Stop();
}

Answer Site::Handle(const Request& request) {
  Answer answer;
  if (!hostAllowed(request.Header("Host"))) {
    answer.reply = TextReply(421, kMisdirectedText);  // another site's name: DNS rebinding
    return answer;
  }
  // Hints are signed by the notifier, not sent by a visitor: they need no visitor's identity.
  if (events_ && EventsAnswers::Posts(request)) {
    answer.reply = events_->Handle(request);
    return answer;
  }
  if (!startup_error_.ok()) {
    answer.reply = TextReply(500, "500 Internal Server Error");
    return answer;
  }
  // Under [access] nothing is answered, not even a redirect, before the visitor is known.
  std::shared_ptr<const Visibility> rights;
  if (login_) {
    LoginAnswers::Admission admission = login_->Admit(request);
    if (!admission.admitted) return std::move(admission.instead);
    rights = std::move(admission.rights);
  }
  Route route = RouteRequest(request.method, request.target);
  switch (route.kind) {
    case Route::Kind::kReply:
      answer.reply = std::move(route.reply);
      break;
    case Route::Kind::kDirectory:
      return directory_.Handle(route, DirectoryRequestOf(request), std::move(rights));
    case Route::Kind::kRefresh:
      return refresh_.Handle(request, route, std::move(rights));
  }
  return answer;
}

}  // namespace tarnwick::site
