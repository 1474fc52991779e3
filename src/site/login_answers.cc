#include "site/login_answers.h"

#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "site/access_gate.h"
#include "site/deferred_replies.h"
#include "utils/digest.h"

namespace tarnwick::site {
// The pool may call a waiter's callback once more as it leaves, after the transport has dropped
// the deferred answer: what the callback uses lives in State, which it shares.
class LoginAnswers::DeferredLogin : public Deferred {
 public:
  DeferredLogin(LoginAnswers& login, Request request)
      : state_(std::make_shared<State>(login, std::move(request))) {}

  void Start(std::function<void(Reply)> done) override {
    LoginAnswers& login = state_->login;
    // Keyed by a digest: the pool keeps its keys, and no credential is kept in the clear.
    const std::string header(*state_->request.Header(kAuthorizationHeader));
    const std::string key = "login\n" + utils::HmacSha256Hex("login", header);
    const std::string peer = state_->request.peer;
    CheckPool::Ticket ticket = login.checks_.Submit(
        key,
        [&login, header, peer](const utils::Context&) {
          return login.access_->Verify(header, peer, std::chrono::steady_clock::now());
        },
        [state = state_, done](CheckPool::Outcome outcome) { state->checked(outcome, done); });
    if (!ticket) {
      done(BusyReply());
      return;
    }
    std::lock_guard lock(state_->mu);
    if (state_->answered) return;  // the pool answered already: its ticket is not kept
    if (state_->left) {
      login.checks_.Withdraw(ticket);
      return;
    }
    state_->ticket = std::move(ticket);
  }
  void Leave() override {
    std::shared_ptr<Deferred> next;
    {
      std::lock_guard lock(state_->mu);
      state_->left = true;
      if (state_->ticket) state_->login.checks_.Withdraw(state_->ticket);
      state_->ticket.reset();
      next = state_->next;
    }
    if (next) next->Leave();
  }
  std::optional<std::chrono::steady_clock::duration> Deadline() const override {
    return state_->login.deadline_;
  }
  Reply TimedOut() const override { return BusyReply(); }
  bool Sheddable() const override { return true; }

 private:
  struct State {
    State(LoginAnswers& l, Request r) : login(l), request(std::move(r)) {}
    void checked(const CheckPool::Outcome& outcome, const std::function<void(Reply)>& done);

    LoginAnswers& login;
    const Request request;
    std::mutex mu;
    CheckPool::Ticket ticket;        // guarded by mu
    std::shared_ptr<Deferred> next;  // the answer after the check; guarded by mu
    bool left = false;               // guarded by mu
    bool answered = false;           // the pool called back; guarded by mu
  };
  std::shared_ptr<State> state_;
};

void LoginAnswers::DeferredLogin::State::checked(const CheckPool::Outcome& outcome,
                                                 const std::function<void(Reply)>& done) {
  {
    std::lock_guard lock(mu);
    // The ticket's waiter holds this callback, which holds this state: dropped here, once the pool
    // has answered, so that the two do not keep each other alive.
    ticket.reset();
    answered = true;
    if (left) return;
  }
  if (!outcome.error.empty()) {  // the pool stopped, or the check failed
    done(BusyReply());
    return;
  }
  if (!outcome.value) {
    done(UnauthorizedReply());
    return;
  }
  Answer again = login.again_(request);
  if (again.reply) {
    done(std::move(*again.reply));
    return;
  }
  // Credentials forgotten already (the users file changed meanwhile): not asked again here.
  if (dynamic_cast<DeferredLogin*>(again.deferred.get())) {
    done(UnauthorizedReply());
    return;
  }
  std::shared_ptr<Deferred> started;
  {
    std::lock_guard lock(mu);
    if (left) return;
    next = std::move(again.deferred);
    started = next;
  }
  // Started outside the lock: a deferred answer may call `done` at once. Both this and Leave hold
  // their own reference while they use it.
  started->Start(done);
}

Result<std::unique_ptr<LoginAnswers>> LoginAnswers::Create(const config::AccessConfig& cfg,
                                                           const SiteOptions& options,
                                                           Handler again) {
  auto access = AccessControl::Create(cfg);
  if (!access.ok()) return Wrap("读取访问控制设置失败", access.error());
  return std::unique_ptr<LoginAnswers>(
      new LoginAnswers(std::move(*access), options, std::move(again)));
}

LoginAnswers::LoginAnswers(std::unique_ptr<AccessControl> access, const SiteOptions& options,
                           Handler again)
    : access_(std::move(access)),
      deadline_(options.search_timeout),
      again_(std::move(again)),
      checks_(DeferredWorkThreads(options.render_threads), options.max_queued_renders) {}

LoginAnswers::Admission LoginAnswers::Admit(const Request& request) {
  Admission admission;
  GateOutcome gate =
      PassGate(*access_, AccessRequestOf(*access_, request), std::chrono::steady_clock::now());
  if (gate.refusal) {
    admission.instead.reply = std::move(gate.refusal);
  } else if (gate.verify) {
    admission.instead.deferred = std::make_unique<DeferredLogin>(*this, request);
  } else {
    admission.admitted = true;
    admission.rights = std::move(gate.rights);
  }
  return admission;
}

}  // namespace tarnwick::site
