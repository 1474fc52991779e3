// A clock that stands still until a test moves it on: code given one waits for the test, not for
// seconds. Its time starts at an arbitrary point, far from the system's steady clock, so that a
// time read from the wrong clock shows.
//
// A test makes the code under test wait on the clock, waits for that (WaitForWaiters), moves the
// clock on (Advance) and then waits for what the code does when its time has come. Waiting for
// the waiter first matters: code that reads the time after an Advance counts from the new time.
//
// Thread safety: every member may be called from any number of threads at once. A thread waiting
// in WaitUntil or SleepUntil is woken by the Advance that reaches its time (WaitUntil also by its
// own condition variable, as a real clock's wait is).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "utils/clock.h"

namespace tarnwick::testing {

class ManualClock final : public utils::Clock {
 public:
  ManualClock() = default;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  time_point Now() const override;
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 time_point until) const override;
  void SleepUntil(time_point until) const override;

  // Moves the time on by `by` and wakes the threads whose time has come.
  void Advance(duration by);
  // Waits, up to `timeout` of real time, until at least `n` threads wait on this clock; false
  // when that did not happen in time.
  bool WaitForWaiters(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  // A thread in WaitUntil: the condition variable and mutex an Advance must notify it through.
  struct Waiter {
    std::condition_variable* cv;
    std::mutex* mu;
    int notifying = 0;  // Advances notifying it now; it does not leave before they are done
  };

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;       // the time moved, or waiters came or went
  time_point now_{std::chrono::hours(24 * 365)};  // guarded by mu_
  mutable std::vector<Waiter*> waiters_;          // in WaitUntil; guarded by mu_
  mutable size_t sleepers_ = 0;                   // in SleepUntil; guarded by mu_
};

}  // namespace tarnwick::testing
