// Cancellation context: a deadline plus a cancel flag, observed by the bucket listing.
//
// Thread safety: a Context may be copied and read from any thread; Cancel() may be called from any
// thread at any time, and every copy sees it (the flag is shared), as does every child. The
// `wanted` test of WhileWanted runs on whichever thread checks the context.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "utils/error.h"

namespace tarnwick::utils {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never expires and is never cancelled.
  Context() : cancelled_(std::make_shared<std::atomic<bool>>(false)) {}

  static Context WithTimeout(Clock::duration timeout) {
    Context ctx;
    ctx.deadline_ = Clock::now() + timeout;
    return ctx;
  }

  // A context with this one's deadline that ends when this one is cancelled and can also be
  // cancelled on its own (cancelling it leaves this one as it is).
  Context Child() const {
    Context child;
    child.deadline_ = deadline_;
    child.parent_ = std::make_shared<const Context>(*this);
    return child;
  }

  // A child (as above) that also ends, as if cancelled, once `wanted` answers false: work shared
  // by several parties ends when none of them needs it any more. `wanted` is asked at each check of
  // the context or of its children until it first answers false, so it must be cheap, callable from
  // any thread, and once false stay false.
  Context WhileWanted(std::function<bool()> wanted) const {
    Context child = Child();
    child.wanted_ = std::make_shared<const std::function<bool()>>(std::move(wanted));
    return child;
  }

  void Cancel() const { cancelled_->store(true, std::memory_order_relaxed); }
  bool Cancelled() const {
    if (cancelled_->load(std::memory_order_relaxed)) return true;
    if (parent_ && parent_->Cancelled()) return true;
    if (wanted_ && !(*wanted_)()) {
      Cancel();  // later checks need not ask again
      return true;
    }
    return false;
  }
  bool DeadlinePassed() const { return deadline_ && Clock::now() >= *deadline_; }
  bool Done() const { return Cancelled() || DeadlinePassed(); }

  // "" while the context is live, otherwise the reason it ended.
  std::string Err() const {
    if (Cancelled()) return "context canceled";
    if (DeadlinePassed()) return "context deadline exceeded";
    return "";
  }

  std::optional<Clock::time_point> deadline() const { return deadline_; }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
  std::optional<Clock::time_point> deadline_;
  std::shared_ptr<const Context> parent_;                // null unless made by Child()
  std::shared_ptr<const std::function<bool()>> wanted_;  // null unless made by WhileWanted()
};

// Why `ctx` ended, as an error: "context canceled" (kCancelled; also while it is live, for work
// called off from outside it) or "context deadline exceeded" (kTimedOut).
inline Error ContextError(const Context& ctx) {
  if (!ctx.Cancelled() && ctx.DeadlinePassed()) {
    return Error("context deadline exceeded", ErrorKind::kTimedOut);
  }
  return Error("context canceled", ErrorKind::kCancelled);
}

}  // namespace tarnwick::utils
