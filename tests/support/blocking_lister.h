// A bucket lister for in-process tests: every listing blocks until the test releases it, and
// notices when its context is cancelled or expires; and small helpers for tests of refreshes.
//
// Thread safety: all members may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/engine.h"
#include "core/object_lister.h"

namespace tarnwick::testing {

class BlockingLister : public core::ObjectLister {
 public:
  // Listing number n (from 1) returns the n-th released result once it is released; a listing
  // whose context ends first returns that context's error and counts as abandoned.
  Result<std::vector<core::FileInfo>> ListAllFiles(const core::Context& ctx,
                                                   std::string_view prefix) const override {
    std::unique_lock lock(mu_);
    const size_t number = ++started_;
    prefixes_.emplace_back(prefix);
    changed_.notify_all();
    // Polls the context as the real client does: it has no way to be woken by a cancel.
    while (results_.size() < number && !ctx.Done()) {
      changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
    if (results_.size() < number) {
      ++abandoned_;
      changed_.notify_all();
      return Error(ctx.Err());
    }
    ++finished_;
    changed_.notify_all();
    return results_[number - 1];
  }

  // Lets the next listing (in start order) end with `result`.
  void Release(Result<std::vector<core::FileInfo>> result) {
    std::lock_guard lock(mu_);
    results_.push_back(std::move(result));
    changed_.notify_all();
  }
  void Release(std::vector<core::FileInfo> files) {
    Release(Result<std::vector<core::FileInfo>>(std::move(files)));
  }

  // Waits (at most 20 s) until `n` listings have started / been abandoned / finished.
  bool WaitStarted(size_t n) const {
    return waitFor([&] { return started_ >= n; });
  }
  bool WaitAbandoned(size_t n) const {
    return waitFor([&] { return abandoned_ >= n; });
  }
  bool WaitFinished(size_t n) const {
    return waitFor([&] { return finished_ >= n; });
  }

  size_t Started() const {
    std::lock_guard lock(mu_);
    return started_;
  }
  size_t Abandoned() const {
    std::lock_guard lock(mu_);
    return abandoned_;
  }

 private:
  template <typename Pred>
  bool waitFor(Pred pred) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(20), pred);
  }

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  mutable size_t started_ = 0;
  mutable size_t abandoned_ = 0;
  mutable size_t finished_ = 0;
  mutable std::vector<std::string> prefixes_;
  std::vector<Result<std::vector<core::FileInfo>>> results_;
};

// A listing of one file named `key`.
inline std::vector<core::FileInfo> OneFileListing(std::string key) {
  return {core::FileInfo{std::move(key), 1, "2024-01-01T00:00:00.000Z"}};
}

// Waits (at most 20 s) until exactly `n` refreshes of `engine` wait for the next listing.
inline bool WaitQueuedRefreshes(const core::IndexEngine& engine, int n) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (engine.QueuedRefreshes() != n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace tarnwick::testing
