/*
 * Runs one worker thread that waits out the period and then calls the refresh. Stop sets
 * `stopping_` under `mu_`, which ends the wait, and cancels `running_`, which reaches a refresh in
 * progress. `stopping_` is never reset, so a stopped object cannot be started again.
 */
#include "site/periodic_refresh.h"

namespace tarnwick::site {

PeriodicRefresh::PeriodicRefresh(std::chrono::steady_clock::duration period,
                                 std::chrono::steady_clock::duration timeout, RefreshFn refresh)
    : period_(period), timeout_(timeout), refresh_(std::move(refresh)) {}

PeriodicRefresh::~PeriodicRefresh() { Stop(); }

void PeriodicRefresh::Start() {
  std::lock_guard lock(mu_);
  if (thread_.joinable() || stopping_) return;
  thread_ = std::thread([this] { loop(); });
}

void PeriodicRefresh::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    if (running_) running_->Cancel();
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void PeriodicRefresh::loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    // Measured from the end of the previous refresh, so a slow listing never piles up.
    const auto due = std::chrono::steady_clock::now() + period_;
    // True means stopping; false means the period ran out.
    if (wake_.wait_until(lock, due, [this] { return stopping_; })) return;
    running_ = core::Context::WithTimeout(timeout_);
    const core::Context ctx = *running_;
    // Released during the refresh, or Stop could not take the lock to cancel it.
    lock.unlock();
    refresh_(ctx);
    lock.lock();
    running_.reset();
    if (stopping_) return;
  }
}

}  // namespace tarnwick::site
