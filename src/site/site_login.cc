// Credentials seen for the first time are checked on the render pool: bcrypt takes tens of
// milliseconds, which an I/O thread must not spend while other visitors wait. Requests with the
// same new credentials share one check; once it holds they are remembered, and the request is
// handled again as any other.
#include <memory>
#include <mutex>

#include "site/access_gate.h"
#include "site/site.h"
#include "utils/digest.h"

namespace tarnwick::site {
namespace {

// What a check's work hands its waiters: one of two pages that carry nothing but their identity.
const PageCache::PagePtr& verifiedMark() {
  static const PageCache::PagePtr mark = std::make_shared<const CachedPage>();
  return mark;
}
const PageCache::PagePtr& rejectedMark() {
  static const PageCache::PagePtr mark = std::make_shared<const CachedPage>();
  return mark;
}

}  // namespace

// The pool may call a waiter's callback once more as it leaves, after the transport has dropped
// the deferred answer: what the callback uses lives in State, which it shares.
class Site::DeferredLogin : public Deferred {
 public:
  DeferredLogin(Site& site, Request request)
      : state_(std::make_shared<State>(site, std::move(request))) {}

  void Start(std::function<void(Reply)> done) override {
    Site& site = state_->site;
    // Keyed by a digest: the pool keeps its keys, and no credential is kept in the clear.
    const std::string header(*state_->request.Header(kAuthorizationHeader));
    const std::string key = "login\n" + utils::HmacSha256Hex("login", header);
    const std::string peer = state_->request.peer;
    RenderPool::Ticket ticket = site.renders_.Submit(
        key,
        [&site, header, peer](const utils::Context&) {
          const bool verified =
              site.access_->Verify(header, peer, std::chrono::steady_clock::now());
          return verified ? verifiedMark() : rejectedMark();
        },
        [state = state_, done](RenderPool::Outcome outcome) { state->checked(outcome, done); });
    if (!ticket) {
      done(BusyReply());
      return;
    }
    std::lock_guard lock(state_->mu);
    if (state_->answered) return;  // the pool answered already: its ticket is not kept
    if (state_->left) {
      site.renders_.Withdraw(ticket);
      return;
    }
    state_->ticket = std::move(ticket);
  }
  void Leave() override {
    std::shared_ptr<Deferred> next;
    {
      std::lock_guard lock(state_->mu);
      state_->left = true;
      if (state_->ticket) state_->site.renders_.Withdraw(state_->ticket);
      state_->ticket.reset();
      next = state_->next;
    }
    if (next) next->Leave();
  }
  std::optional<std::chrono::steady_clock::duration> Deadline() const override {
    return state_->site.options_.search_timeout;
  }
  Reply TimedOut() const override { return BusyReply(); }
  bool Sheddable() const override { return true; }

 private:
  struct State {
    State(Site& s, Request r) : site(s), request(std::move(r)) {}
    void checked(const RenderPool::Outcome& outcome, const std::function<void(Reply)>& done);

    Site& site;
    const Request request;
    std::mutex mu;
    RenderPool::Ticket ticket;       // guarded by mu
    std::shared_ptr<Deferred> next;  // the answer after the check; guarded by mu
    bool left = false;               // guarded by mu
    bool answered = false;           // the pool called back; guarded by mu
  };
  std::shared_ptr<State> state_;
};

void Site::DeferredLogin::State::checked(const RenderPool::Outcome& outcome,
                                         const std::function<void(Reply)>& done) {
  {
    std::lock_guard lock(mu);
    // The ticket's waiter holds this callback, which holds this state: dropped here, once the pool
    // has answered, so that the two do not keep each other alive.
    ticket.reset();
    answered = true;
    if (left) return;
  }
  if (!outcome.page) {
    done(BusyReply());
    return;
  }
  if (outcome.page == rejectedMark()) {
    done(UnauthorizedReply());
    return;
  }
  Answer again = site.Handle(request);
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

std::unique_ptr<Deferred> Site::Login(const Request& request) {
  return std::make_unique<DeferredLogin>(*this, request);
}

}  // namespace tarnwick::site
