// A bucket lister for in-process tests: every listing blocks until the test releases it (one page,
// several pages, a failure, or pages and then a failure), and notices when its context is cancelled
// or expires; and small helpers for tests of refreshes.
//
// Thread safety: all members may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/cos/object_lister.h"
#include "core/engine.h"

namespace tarnwick::testing {

class BlockingLister : public core::ObjectLister {
 public:
  // Listing number n (from 1) delivers the n-th released result once it is released: its pages in
  // order (empty ones left out), then its failure if it has one; a listing whose context ends
  // first returns that context's error and counts as abandoned.
  Status ListPages(const utils::Context& ctx, std::string_view prefix,
                   const core::PageSink& sink) const override {
    Released released;
    {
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
        return utils::ContextError(ctx);
      }
      released = results_[number - 1];
    }
    Status status = deliver(released, sink);
    std::lock_guard lock(mu_);
    ++finished_;
    changed_.notify_all();
    return status;
  }

  // Lets the next listing (in start order) end with `result`, delivered as one page.
  void Release(Result<std::vector<core::FileInfo>> result) {
    if (result.ok()) return ReleasePages({std::move(result).value()}, std::nullopt);
    ReleasePages({}, result.error());
  }
  void Release(std::vector<core::FileInfo> files) {
    ReleasePages({std::move(files)}, std::nullopt);
  }
  // Lets the next listing deliver `pages` and then fail with `failure`, if given.
  void ReleasePages(std::vector<std::vector<core::FileInfo>> pages, std::optional<Error> failure) {
    std::lock_guard lock(mu_);
    results_.push_back({std::move(pages), std::move(failure)});
    changed_.notify_all();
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

  struct Released {
    std::vector<std::vector<core::FileInfo>> pages;
    std::optional<Error> failure;
  };

  static Status deliver(Released& released, const core::PageSink& sink) {
    for (auto& page : released.pages) {
      if (page.empty()) continue;
      TW_RETURN_IF_ERROR(sink(page));
    }
    if (released.failure) return *released.failure;
    return Ok();
  }

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  mutable size_t started_ = 0;
  mutable size_t abandoned_ = 0;
  mutable size_t finished_ = 0;
  mutable std::vector<std::string> prefixes_;
  std::vector<Released> results_;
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
