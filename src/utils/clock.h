// Time as the code that waits for it sees it. Pauses, periods and time-outs read the time and
// wait through a Clock, so that tests can put a clock of their own in place of the system's
// (tests/support/manual_clock.h) and move time on themselves instead of waiting for it.
//
// Thread safety: every member may be called from any number of threads at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tarnwick::utils {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~Clock() = default;

  virtual time_point Now() const = 0;
  // Waits on `cv`, with `lock` held as condition_variable::wait_until has it, until `cv` is
  // notified or Now() reaches `until`. It may return earlier too, so callers check again what they
  // wait for. `lock` is held again when it returns.
  virtual void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                         time_point until) const = 0;
  // Blocks the calling thread until Now() reaches `until`.
  virtual void SleepUntil(time_point until) const = 0;
};

// The system's steady clock. It lives as long as the program.
const Clock& SteadyClock();

}  // namespace tarnwick::utils
