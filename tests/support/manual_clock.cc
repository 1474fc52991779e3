#include "support/manual_clock.h"

#include <algorithm>

namespace tarnwick::testing {

ManualClock::time_point ManualClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

void ManualClock::WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            time_point until) const {
  Waiter waiter{&cv, lock.mutex()};
  {
    // Checked and registered together, with `lock` held: an Advance after this takes `lock`
    // before notifying, so it finds this thread inside cv.wait and its notification is not lost.
    std::lock_guard clock(mu_);
    if (now_ >= until) return;
    waiters_.push_back(&waiter);
  }
  changed_.notify_all();
  cv.wait(lock);
  // Leaving needs this clock's mutex, which must never be taken while an Advance waits for
  // `lock`: let go of `lock` until this thread has left.
  lock.unlock();
  {
    std::unique_lock clock(mu_);
    std::erase(waiters_, &waiter);
    changed_.wait(clock, [&] { return waiter.notifying == 0; });
  }
  changed_.notify_all();
  lock.lock();
}

void ManualClock::SleepUntil(time_point until) const {
  std::unique_lock lock(mu_);
  ++sleepers_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return now_ >= until; });
  --sleepers_;
  changed_.notify_all();
}

void ManualClock::Advance(duration by) {
  std::vector<Waiter*> woken;
  {
    std::lock_guard lock(mu_);
    now_ += by;
    woken = waiters_;
    for (Waiter* waiter : woken) ++waiter->notifying;
  }
  changed_.notify_all();  // the sleepers
  // Without this clock's mutex, which the waiters take while holding theirs.
  for (Waiter* waiter : woken) {
    std::lock_guard lock(*waiter->mu);
    waiter->cv->notify_all();
  }
  {
    std::lock_guard lock(mu_);
    for (Waiter* waiter : woken) --waiter->notifying;
  }
  changed_.notify_all();
}

bool ManualClock::WaitForWaiters(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return waiters_.size() + sleepers_ >= n; });
}

}  // namespace tarnwick::testing
