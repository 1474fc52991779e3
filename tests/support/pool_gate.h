// Holds threads of a site's work pool (site/shared_work_pool.h: the render pool, the credential
// checks) busy until the test opens the gate, so that what waits in the queue, and what a full
// queue answers, can be tested without timing. Header-only: its users link the site.
//
// Thread safety: Hold is called by the test's thread; the held work waits on the pool's threads;
// Open (also run by the destructor) may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "site/render_stop.h"
#include "support/eventually.h"
#include "utils/context.h"

namespace tarnwick::testing {

template <typename Pool>
class PoolGate {
 public:
  using Value = decltype(std::declval<typename Pool::Work>()(std::declval<utils::Context>()));

  PoolGate() = default;
  ~PoolGate() { Open(); }
  PoolGate(const PoolGate&) = delete;
  PoolGate& operator=(const PoolGate&) = delete;

  // Takes `threads` of `pool`'s threads with work that gives `value` once the gate opens (and
  // ends as stopped if the pool stops first); true once all of them run.
  bool Hold(Pool& pool, size_t threads, Value value) {
    const size_t before = pool.Running();
    for (size_t i = 0; i < threads; ++i) {
      held_.push_back(pool.Submit(
          "hold " + std::to_string(held_.size()),
          [this, value](const utils::Context& stop) -> Value {
            std::unique_lock lock(mu_);
            while (!open_ && !stop.Done()) cv_.wait_for(lock, std::chrono::milliseconds(5));
            if (!open_) throw site::RenderStopped();
            return value;
          },
          [](typename Pool::Outcome) {}));
    }
    return Eventually([&] { return pool.Running() == before + threads; });
  }

  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;  // guarded by mu_
  std::vector<typename Pool::Ticket> held_;
};

}  // namespace tarnwick::testing
