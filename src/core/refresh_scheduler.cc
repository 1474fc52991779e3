#include "core/refresh_scheduler.h"

#include <algorithm>
#include <string>
#include <vector>

#include "utils/logger.h"
#include "utils/thread_priority.h"

namespace tarnwick::core {
namespace {

// How often a Run caller looks at its context's cancel flag (deadlines wake it on time).
constexpr auto kCancelCheck = std::chrono::milliseconds(50);

constexpr std::chrono::seconds kFirstDelay{1};
constexpr std::chrono::seconds kLongestDelay{60};

// The answer to a request whose context ended before its listing did.
Status contextError(const utils::Context& ctx) {
  return Wrap("列出文件失败", utils::ContextError(ctx));
}

}  // namespace

std::chrono::seconds RetryDelay(int failures) {
  std::chrono::seconds delay = kFirstDelay;
  for (int i = 1; i < failures && delay < kLongestDelay; ++i) delay *= 2;
  return std::min(delay, kLongestDelay);
}

std::chrono::seconds RetryProgress::RetryAfter(std::chrono::steady_clock::time_point now) const {
  if (!next_try || *next_try <= now) return std::chrono::seconds(1);
  return std::max(std::chrono::ceil<std::chrono::seconds>(*next_try - now),
                  std::chrono::seconds(1));
}

struct RefreshScheduler::Request {
  enum class Kind {
    kWaiter,    // Run: the caller waits on its own thread
    kCallback,  // Submit
    kPeriodic,  // the periodic mode's
    kRetry,     // the retry mode's
  };
  Request(Kind kind, utils::Context ctx, Done done)
      : kind(kind), ctx(std::move(ctx)), done(std::move(done)) {}

  const Kind kind;
  const utils::Context ctx;
  Done done;                   // kCallback; dropped once called or withdrawn; guarded by mu_
  std::weak_ptr<Group> group;  // the group it waits in; guarded by mu_
  bool withdrawn = false;      // guarded by mu_
  bool answered = false;       // kWaiter: `result` holds the answer; guarded by mu_
  Status result;               // guarded by mu_
};

struct RefreshScheduler::Group {
  std::vector<Ticket> requests;  // those still waiting
  bool unbounded = false;        // a request without a deadline is in it
  std::optional<utils::Context::Clock::time_point> deadline;  // the latest deadline of its requests
  utils::Context ctx;  // the listing's own, once it has started
};

struct RefreshScheduler::Mode {
  Mode(Request::Kind kind, Clock::duration interval, Clock::duration timeout, Done after)
      : kind(kind), interval(interval), timeout(timeout), after(std::move(after)) {}

  const Request::Kind kind;
  const Clock::duration interval;  // periodic: the period
  const Clock::duration timeout;   // of each refresh, from the moment it is due
  const Done after;
  bool active = true;                    // retries: false once a listing has succeeded
  std::optional<Clock::time_point> due;  // none while its refresh waits or runs
  std::optional<std::chrono::system_clock::time_point> due_at;  // the same, as a date
  Ticket request;  // its refresh, from launch until its outcome is delivered
};

RefreshScheduler::RefreshScheduler(Listing listing, const utils::Clock& clock)
    : listing_(std::move(listing)), clock_(clock) {}

RefreshScheduler::~RefreshScheduler() { Stop(); }

Status RefreshScheduler::Run(const utils::Context& ctx) {
  auto request = std::make_shared<Request>(Request::Kind::kWaiter, ctx, nullptr);
  std::unique_lock lock(mu_);
  if (!stopping_) {
    join(request);
    startThread();
    wake_.notify_one();
  }
  while (!request->answered) {
    if (ctx.Done() || stopping_) {
      leave(request);
      return contextError(ctx);  // after Stop, a live context reads as cancelled
    }
    auto wake = Clock::now() + kCancelCheck;
    if (auto deadline = ctx.deadline()) wake = std::min(wake, *deadline);
    answered_.wait_until(lock, wake);
  }
  return request->result;
}

RefreshScheduler::Ticket RefreshScheduler::Submit(const utils::Context& ctx, Done done) {
  auto request = std::make_shared<Request>(Request::Kind::kCallback, ctx, std::move(done));
  std::lock_guard lock(mu_);
  if (stopping_) return nullptr;
  join(request);
  startThread();
  wake_.notify_one();
  return request;
}

void RefreshScheduler::Withdraw(const Ticket& ticket) {
  if (!ticket) return;
  Done dropped;  // its captures go once the lock is released
  std::unique_lock lock(mu_);
  ticket->withdrawn = true;
  leave(ticket);
  dropped = std::move(ticket->done);
  if (!onThread()) answered_.wait(lock, [&] { return delivering_ != ticket; });
}

void RefreshScheduler::StartPeriodic(Clock::duration interval, Clock::duration timeout,
                                     Done after) {
  std::lock_guard lock(mu_);
  if (stopping_ || periodic_ || interval <= Clock::duration::zero()) return;
  periodic_ = std::make_unique<Mode>(Request::Kind::kPeriodic, interval, timeout, std::move(after));
  periodic_->due = clock_.Now() + interval;
  startThread();
  wake_.notify_one();
}

void RefreshScheduler::StopPeriodic() { stopMode(&RefreshScheduler::periodic_); }

void RefreshScheduler::StartRetries(Clock::duration timeout, Done after) {
  std::lock_guard lock(mu_);
  if (stopping_ || retries_ || succeeded_) return;
  failures_ = 1;
  retries_ = std::make_unique<Mode>(Request::Kind::kRetry, Clock::duration::zero(), timeout,
                                    std::move(after));
  const std::chrono::seconds delay = RetryDelay(failures_);
  retries_->due = clock_.Now() + delay;
  retries_->due_at = std::chrono::system_clock::now() + delay;
  startThread();
  wake_.notify_one();
}

void RefreshScheduler::StopRetries() { stopMode(&RefreshScheduler::retries_); }

RetryProgress RefreshScheduler::Retries() const {
  std::lock_guard lock(mu_);
  RetryProgress progress;
  progress.retrying = retries_ && retries_->active;
  progress.attempt = failures_ + 1;
  if (progress.retrying) {
    progress.next_try = retries_->due;
    progress.next_try_at = retries_->due_at;
  }
  return progress;
}

int RefreshScheduler::Queued() const {
  std::lock_guard lock(mu_);
  return running_ && next_ ? static_cast<int>(next_->requests.size()) : 0;
}

void RefreshScheduler::Stop() {
  // What the dropped requests and modes hold goes once the lock is released.
  std::vector<Done> dropped;
  std::deque<std::pair<Ticket, Status>> undelivered;
  std::unique_ptr<Mode> periodic;
  std::unique_ptr<Mode> retries;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    if (running_) running_->ctx.Cancel();
    for (const auto& group : {running_, next_}) {
      if (!group) continue;
      for (const Ticket& request : group->requests) dropped.push_back(std::move(request->done));
    }
    next_.reset();
    undelivered = std::move(answers_);
    answers_.clear();
    periodic = std::move(periodic_);
    retries = std::move(retries_);
    wake_.notify_all();
    answered_.notify_all();
    // From a callback: the thread ends once it returns; the destructor joins it.
    if (onThread()) return;
  }
  // No thread is started once stopping_ is set, so thread_ changes only here.
  std::lock_guard stop(stop_mu_);
  if (thread_.joinable()) thread_.join();
}

void RefreshScheduler::startThread() {
  if (stopping_ || thread_.joinable()) return;
  thread_ = std::thread([this] {
    // Listings and builds yield to page answers; the listing's own threads inherit this.
    utils::LowerThisThreadPriority();
    loop();
  });
  thread_id_ = thread_.get_id();
}

bool RefreshScheduler::onThread() const { return thread_id_ == std::this_thread::get_id(); }

void RefreshScheduler::join(const Ticket& request) {
  if (!next_) next_ = std::make_shared<Group>();
  next_->requests.push_back(request);
  request->group = next_;
  if (auto deadline = request->ctx.deadline()) {
    next_->deadline = next_->deadline ? std::max(*next_->deadline, *deadline) : *deadline;
  } else {
    next_->unbounded = true;
  }
}

void RefreshScheduler::leave(const Ticket& request) {
  std::shared_ptr<Group> group = request->group.lock();
  request->group.reset();
  if (!group) return;
  std::erase(group->requests, request);
  if (!group->requests.empty()) return;
  if (group == running_) {
    group->ctx.Cancel();  // nobody waits for this listing any more
  } else if (group == next_) {
    next_.reset();  // nor for the next one: it need not start
  }
}

void RefreshScheduler::answer(const Ticket& request, Status status) {
  request->group.reset();
  if (request->kind == Request::Kind::kWaiter) {
    request->result = std::move(status);
    request->answered = true;
  } else {
    answers_.emplace_back(request, std::move(status));
  }
}

void RefreshScheduler::sweep() {
  if (!next_) return;
  std::vector<Ticket> ended;
  for (const Ticket& request : next_->requests) {
    if (request->ctx.Done()) ended.push_back(request);
  }
  for (const Ticket& request : ended) {
    leave(request);
    answer(request, contextError(request->ctx));
  }
  if (!ended.empty()) answered_.notify_all();
}

void RefreshScheduler::launch(Mode& mode) {
  // The deadline counts from the moment it was due, even if a listing held the thread past it.
  const utils::Context ctx = utils::Context::WithTimeout(*mode.due + mode.timeout - clock_.Now());
  mode.due.reset();
  mode.due_at.reset();
  mode.request = std::make_shared<Request>(mode.kind, ctx, nullptr);
  join(mode.request);
}

void RefreshScheduler::loop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    const auto now = clock_.Now();
    std::optional<Clock::time_point> wake;
    for (Mode* mode : {periodic_.get(), retries_.get()}) {
      if (!mode || !mode->active || !mode->due) continue;
      if (*mode->due <= now) {
        launch(*mode);
      } else {
        wake = wake ? std::min(*wake, *mode->due) : *mode->due;
      }
    }
    // Requests that ended while the thread was busy are answered, and start no listing.
    sweep();
    // Answers go out before the next listing starts, which may take minutes.
    if (!answers_.empty()) {
      deliver(lock);
      continue;
    }
    if (next_) {
      runListing(lock);
    } else if (wake) {
      clock_.WaitUntil(wake_, lock, *wake);
    } else {
      wake_.wait(lock);
    }
  }
}

void RefreshScheduler::runListing(std::unique_lock<std::mutex>& lock) {
  running_ = std::exchange(next_, nullptr);
  const std::shared_ptr<Group> group = running_;
  const utils::Context bounds = group->deadline && !group->unbounded
                                    ? utils::Context::WithTimeout(*group->deadline - Clock::now())
                                    : utils::Context();
  // A request's context may end without a word to the scheduler, whose thread is busy listing:
  // the listing asks at each check of its context whether any request still waits for it.
  group->ctx = bounds.WhileWanted([this, weak = std::weak_ptr<Group>(group)] {
    const std::shared_ptr<Group> listed = weak.lock();
    std::lock_guard lock(mu_);
    return listed && std::any_of(listed->requests.begin(), listed->requests.end(),
                                 [](const Ticket& request) { return !request->ctx.Done(); });
  });
  const utils::Context ctx = group->ctx;
  lock.unlock();
  Status result = listing_(ctx);
  lock.lock();
  running_.reset();
  if (stopping_) return;  // Stop dropped the requests
  for (const Ticket& request : group->requests) {
    answer(request, request->ctx.Done() ? contextError(request->ctx) : result);
  }
  group->requests.clear();
  if (result.ok()) {
    succeeded_ = true;
    endRetries();
  }
  answered_.notify_all();
}

void RefreshScheduler::endRetries() {
  if (!retries_ || !retries_->active) return;
  retries_->active = false;
  retries_->due.reset();
  retries_->due_at.reset();
  // A try waiting for a later listing has no point now; one answered by this listing is reported.
  if (retries_->request && retries_->request->group.lock()) {
    retries_->request->withdrawn = true;
    leave(retries_->request);
    retries_->request.reset();
  }
}

void RefreshScheduler::deliver(std::unique_lock<std::mutex>& lock) {
  auto [request, status] = std::move(answers_.front());
  answers_.pop_front();
  if (request->withdrawn) return;
  delivering_ = request;
  Done done = std::move(request->done);
  lock.unlock();
  switch (request->kind) {
    case Request::Kind::kCallback:
      done(status);
      break;
    case Request::Kind::kPeriodic:
      periodicDone(request, status);
      break;
    case Request::Kind::kRetry:
      retryDone(request, status);
      break;
    case Request::Kind::kWaiter:
      break;  // answered in place, never queued
  }
  done = nullptr;  // the callback's captures go before Withdraw or Stop can return
  lock.lock();
  delivering_.reset();
  answered_.notify_all();
}

void RefreshScheduler::periodicDone(const Ticket& request, const Status& status) {
  Done after;
  {
    std::lock_guard lock(mu_);
    if (!periodic_ || periodic_->request != request) return;
    periodic_->request.reset();
    // Counted from the end of this refresh, so a slow listing never piles up.
    periodic_->due = clock_.Now() + periodic_->interval;
    after = periodic_->after;
  }
  if (!status.ok()) utils::IndexLog("刷新索引失败: {}", status.error().message());
  if (after) after(status);
}

void RefreshScheduler::retryDone(const Ticket& request, const Status& status) {
  Done after;
  int attempt = 0;
  {
    std::lock_guard lock(mu_);
    if (!retries_ || retries_->request != request) return;
    retries_->request.reset();
    after = retries_->after;
    if (!status.ok() && retries_->active) {
      attempt = ++failures_;
      const std::chrono::seconds delay = RetryDelay(attempt);
      retries_->due = clock_.Now() + delay;
      retries_->due_at = std::chrono::system_clock::now() + delay;
    }
  }
  // Logged outside the lock: a slow console must not hold up the pages that read the progress.
  if (attempt > 0) {
    utils::IndexLog("第 {} 次刷新索引失败: {}；{} 秒后再试", attempt, status.error().message(),
                    RetryDelay(attempt).count());
  }
  if (after) after(status);
}

void RefreshScheduler::stopMode(std::unique_ptr<Mode> RefreshScheduler::*mode) {
  std::unique_ptr<Mode> ended;  // its hook goes once the lock is released
  std::unique_lock lock(mu_);
  ended = std::move(this->*mode);
  if (!ended) return;
  if (ended->request) {
    ended->request->withdrawn = true;
    leave(ended->request);
  }
  // Its outcome may be being delivered now: the hook runs outside the lock.
  const Request::Kind kind = ended->kind;
  if (!onThread()) {
    answered_.wait(lock, [&] { return !delivering_ || delivering_->kind != kind; });
  }
}

}  // namespace tarnwick::core
