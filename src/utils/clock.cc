/*
 * Backs the Clock interface with std::chrono::steady_clock, so waits made through it are
 * unaffected by changes to the wall-clock time.
 */
#include "utils/clock.h"

#include <thread>

namespace tarnwick::utils {
namespace {

class SystemSteadyClock final : public Clock {
 public:
  time_point Now() const override { return std::chrono::steady_clock::now(); }
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 time_point until) const override {
    cv.wait_until(lock, until);
  }
  void SleepUntil(time_point until) const override { std::this_thread::sleep_until(until); }
};

}  // namespace

const Clock& SteadyClock() {
  // Created on first use and never deleted, so the reference stays usable even while static
  // objects are being destroyed at exit.
  static const Clock* const clock = new SystemSteadyClock;
  return *clock;
}

}  // namespace tarnwick::utils
