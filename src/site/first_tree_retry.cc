/*
 * One background thread repeats a refresh until a try succeeds or ended_ is set, sleeping on wake_
 * between tries. mu_ guards the failure count, the next due time and the running try's context.
 * The thread releases it around the refresh and the log call, so Progress and TreeInService need
 * not wait for either. ended_ is never cleared, so an ended object cannot be started again.
 */
#include "site/first_tree_retry.h"

#include <algorithm>
#include <string>

#include "utils/logger.h"

namespace tarnwick::site {
namespace {

constexpr std::chrono::seconds kFirstDelay{1};
constexpr std::chrono::seconds kLongestDelay{60};

}  // namespace

std::chrono::seconds RetryDelay(int failures) {
  std::chrono::seconds delay = kFirstDelay;
  // The loop stops doubling at the limit, so a large count cannot overflow: 7 failures double 1 s
  // six times to 64 s, which the min cuts to 60.
  for (int i = 1; i < failures && delay < kLongestDelay; ++i) delay *= 2;
  return std::min(delay, kLongestDelay);
}

std::chrono::seconds RetryProgress::RetryAfter(std::chrono::steady_clock::time_point now) const {
  if (!next_try || *next_try <= now) return std::chrono::seconds(1);
  // Rounded up, so that a client told to wait does not return before the try: 2.1 s left gives 3.
  return std::max(std::chrono::ceil<std::chrono::seconds>(*next_try - now),
                  std::chrono::seconds(1));
}

FirstTreeRetry::FirstTreeRetry(std::chrono::steady_clock::duration timeout, RefreshFn refresh)
    : timeout_(timeout), refresh_(std::move(refresh)) {}

FirstTreeRetry::~FirstTreeRetry() { Stop(); }

void FirstTreeRetry::Start() {
  std::lock_guard lock(mu_);
  if (started_ || ended_) return;
  started_ = true;
  thread_ = std::thread([this] { loop(); });
}

void FirstTreeRetry::TreeInService() {
  {
    std::lock_guard lock(mu_);
    ended_ = true;
    // Another path's tree makes this try pointless; the gate lists on for any other callers.
    if (running_) running_->Cancel();
  }
  wake_.notify_all();
}

void FirstTreeRetry::Stop() {
  TreeInService();
  // A thread cannot join itself, so a call made from inside refresh_ skips the wait.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

RetryProgress FirstTreeRetry::Progress() const {
  std::lock_guard lock(mu_);
  RetryProgress progress;
  progress.retrying = started_ && !ended_;
  progress.attempt = failures_ + 1;
  progress.next_try = next_try_;
  progress.next_try_at = next_try_at_;
  return progress;
}

std::chrono::steady_clock::time_point FirstTreeRetry::scheduleNext() {
  const std::chrono::seconds delay = RetryDelay(failures_);
  next_try_ = std::chrono::steady_clock::now() + delay;
  next_try_at_ = std::chrono::system_clock::now() + delay;
  return *next_try_;
}

void FirstTreeRetry::loop() {
  std::unique_lock lock(mu_);
  auto due = scheduleNext();
  // The predicate is tested before sleeping too, so an end set before the thread got here is not
  // missed. False means the pause ran out.
  while (!wake_.wait_until(lock, due, [this] { return ended_; })) {
    next_try_.reset();
    next_try_at_.reset();
    running_ = core::Context::WithTimeout(timeout_);
    const core::Context ctx = *running_;
    lock.unlock();
    Status status = refresh_(ctx);
    lock.lock();
    running_.reset();
    // ended_ may have been set while the lock was released; a try cut short that way is neither
    // counted nor logged.
    if (status.ok() || ended_) break;
    const int attempt = ++failures_;
    due = scheduleNext();
    // Logged outside the lock: a slow console must not hold up the pages that read the progress.
    lock.unlock();
    utils::IndexLog("第 {} 次刷新索引失败: {}；{} 秒后再试", attempt, status.error().message(),
                    RetryDelay(attempt).count());
    lock.lock();
  }
  ended_ = true;
  next_try_.reset();
  next_try_at_.reset();
}

}  // namespace tarnwick::site
