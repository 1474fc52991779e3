// A refresh repeated on a fixed period, measured from the end of the previous one.
//
// One thread waits out the period, runs the refresh under its own 120-second deadline, and waits
// again; a refresh never overlaps the next one of this loop. Failures are the refresh function's
// business (it logs them); the period simply continues.
//
// Thread safety: Start and Stop may be called from any thread, but not at the same time as each
// other. Stop cancels a running refresh through its context and waits for the thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "core/context.h"

namespace tarnwick::site {

class PeriodicRefresh {
 public:
  using RefreshFn = std::function<void(const core::Context&)>;

  // `refresh` runs every `period` (after the end of its previous run) under a context with a
  // deadline of `timeout`.
  PeriodicRefresh(std::chrono::steady_clock::duration period,
                  std::chrono::steady_clock::duration timeout, RefreshFn refresh);
  ~PeriodicRefresh();  // calls Stop()
  PeriodicRefresh(const PeriodicRefresh&) = delete;
  PeriodicRefresh& operator=(const PeriodicRefresh&) = delete;

  void Start();
  void Stop();

 private:
  void loop();

  const std::chrono::steady_clock::duration period_;
  const std::chrono::steady_clock::duration timeout_;
  const RefreshFn refresh_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;                 // guarded by mu_
  std::optional<core::Context> running_;  // context of the refresh in progress; guarded by mu_
  std::thread thread_;
};

}  // namespace tarnwick::site
