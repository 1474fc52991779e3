#include "core/refresh_gate.h"

#include <algorithm>
#include <optional>

#include "utils/thread_priority.h"

namespace tarnwick::core {
namespace {

// How often a waiting caller looks at its context's cancel flag (deadlines wake it on time).
constexpr auto kCancelCheck = std::chrono::milliseconds(50);

}  // namespace

struct RefreshGate::Group {
  int waiting = 0;                                     // callers still waiting for the result
  bool unbounded = false;                              // a caller without a deadline is waiting
  std::optional<Context::Clock::time_point> deadline;  // the latest deadline of the callers
  Context ctx;                                         // the listing's own, once it has started
  bool done = false;
  Status result;
};

RefreshGate::RefreshGate(std::function<Status(const Context&)> listing)
    : listing_(std::move(listing)) {}

RefreshGate::~RefreshGate() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    if (running_) running_->ctx.Cancel();
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

Status RefreshGate::Run(const Context& ctx) {
  std::unique_lock lock(mu_);
  if (!next_) next_ = std::make_shared<Group>();
  std::shared_ptr<Group> group = next_;
  ++group->waiting;
  if (auto deadline = ctx.deadline()) {
    group->deadline = group->deadline ? std::max(*group->deadline, *deadline) : *deadline;
  } else {
    group->unbounded = true;
  }
  if (!worker_.joinable()) {
    worker_ = std::thread([this] {
      // Listings and builds yield to page answers; the listing's own threads inherit this.
      utils::LowerThisThreadPriority();
      work();
    });
  }
  changed_.notify_all();

  while (!group->done) {
    if (ctx.Done() || stopping_) {
      leave(group);
      return Wrap("列出文件失败", Error(ctx.Done() ? ctx.Err() : "context canceled"));
    }
    auto wake = Context::Clock::now() + kCancelCheck;
    if (auto deadline = ctx.deadline()) wake = std::min(wake, *deadline);
    changed_.wait_until(lock, wake);
  }
  return group->result;
}

int RefreshGate::Queued() const {
  std::lock_guard lock(mu_);
  return next_ && running_ ? next_->waiting : 0;
}

void RefreshGate::leave(const std::shared_ptr<Group>& group) {
  if (--group->waiting > 0) return;
  if (group == running_) {
    running_->ctx.Cancel();  // nobody waits for this listing any more
  } else if (group == next_) {
    next_.reset();  // nor for the next one: it need not start
  }
}

void RefreshGate::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || (next_ && next_->waiting > 0); });
    if (stopping_) return;
    running_ = std::move(next_);
    next_.reset();
    Group& group = *running_;
    if (!group.unbounded && group.deadline) {
      group.ctx = Context::WithTimeout(*group.deadline - Context::Clock::now());
    }
    const Context ctx = group.ctx;
    lock.unlock();
    Status result = listing_(ctx);
    lock.lock();
    group.result = std::move(result);
    group.done = true;
    running_.reset();
    changed_.notify_all();
  }
}

}  // namespace tarnwick::core
