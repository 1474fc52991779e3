// When each index tree was put into service, as this process saw it.
//
// The server stamps a tree when its own refresh (or the first refresh at start-up) has swapped it
// in; a tree nobody stamped is stamped when first asked about. A stamp never moves once made, so
// a tree's Last-Modified stays put for as long as it is served. A few recent trees are kept:
// requests still rendering from the previous tree get its own time.
//
// Thread safety: Stamp and TimeOf may be called from any thread (one mutex, held briefly).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "core/index/types.h"

namespace tarnwick::site {

class TreeClock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  // Records `at` for `tree` unless it already has a time.
  void Stamp(const std::shared_ptr<const core::IndexTree>& tree, TimePoint at);
  // The time of `tree`, stamping it with `now` when it has none.
  TimePoint TimeOf(const std::shared_ptr<const core::IndexTree>& tree, TimePoint now);

 private:
  struct Entry {
    std::weak_ptr<const core::IndexTree> tree;
    TimePoint at;
  };
  static constexpr size_t kKept = 8;

  TimePoint stampLocked(const std::shared_ptr<const core::IndexTree>& tree, TimePoint at);

  std::mutex mu_;
  std::vector<Entry> entries_;  // guarded by mu_; newest last
};

}  // namespace tarnwick::site
