// Small tools for work spread over a few threads: a shared queue of numbered jobs, and the first
// failure of several workers.
//
// Thread safety: RunOnWorkers calls `job` and `stop` from several threads at once; FirstFailure
// may be used from any thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "utils/context.h"
#include "utils/error.h"

namespace tarnwick::core {

// Runs job(0) ... job(count - 1) on up to `workers` threads (the caller's among them), each
// taking the next index; stops handing out indices once `stop` returns true.
inline void RunOnWorkers(size_t count, size_t workers, const std::function<void(size_t)>& job,
                         const std::function<bool()>& stop) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; !stop() && (i = next.fetch_add(1)) < count;) job(i);
  };
  std::vector<std::thread> threads;
  workers = std::min(workers, count);
  for (size_t w = 1; w < workers; ++w) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
}

// Keeps the first failure of several workers and cancels the group they work under, so that the
// others stop.
class FirstFailure {
 public:
  explicit FirstFailure(utils::Context group) : group_(std::move(group)) {}
  void Record(Error error) {
    std::lock_guard lock(mu_);
    if (!error_) error_ = std::move(error);
    group_.Cancel();
  }
  bool Failed() const {
    std::lock_guard lock(mu_);
    return error_.has_value();
  }
  std::optional<Error> Get() const {
    std::lock_guard lock(mu_);
    return error_;
  }

 private:
  utils::Context group_;
  mutable std::mutex mu_;
  std::optional<Error> error_;
};

}  // namespace tarnwick::core
