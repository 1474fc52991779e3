// Cancellation context: a deadline plus a cancel flag, observed by the bucket listing.
//
// Thread safety: a Context may be copied and read from any thread; Cancel() may be called from any
// thread at any time, and every copy sees it (the flag is shared), as does every child.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick::core {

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

  void Cancel() const { cancelled_->store(true, std::memory_order_relaxed); }
  bool Cancelled() const {
    return cancelled_->load(std::memory_order_relaxed) || (parent_ && parent_->Cancelled());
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
  std::shared_ptr<const Context> parent_;  // null unless made by Child()
};

}  // namespace tarnwick::core
