// The index engine: owns the current tree, rebuilds it on Refresh, answers directory look-ups.
//
// Thread safety: Refresh and GetFolder may be called from any number of threads at once.
// Refresh folds each page of the listing into a new tree as it arrives, without the lock, and takes
// the write lock only to swap the root, so look-ups never wait for a listing. Refreshes go through
// the engine's RefreshScheduler: one listing at a time, and requests that arrive while one runs
// share the next (see core/refresh_scheduler.h), so any number of concurrent refreshes costs at
// most two listings; the scheduler also takes asynchronous requests and refreshes on its own
// (periodic, and tries for a first tree), on its one thread. Stats may be read from any thread; it
// has a mutex of its own, never held during a refresh. A Folder keeps its whole tree alive after a
// later refresh has replaced it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/cos/object_lister.h"
#include "core/index/folder.h"
#include "core/index/tree_changes.h"
#include "core/index/types.h"
#include "core/refresh_scheduler.h"
#include "utils/clock.h"
#include "utils/context.h"
#include "utils/error.h"

namespace tarnwick::core {

// What the engine remembers of its refreshes, for health checks and metrics.
struct RefreshStats {
  uint64_t successes = 0;
  uint64_t failures = 0;
  double last_success_seconds = 0;  // duration of the last successful refresh
  std::optional<std::chrono::system_clock::time_point> last_success_end;
  std::optional<std::chrono::system_clock::time_point> last_failure_end;
  // The error of the last failed refresh, with its kind (empty before the first failure).
  Error last_failure{""};
  bool last_failed = false;  // the most recent refresh to finish failed
};

class IndexEngine {
 public:
  // The engine keeps references to `cfg` and to `clock` (its scheduler's, see
  // core/refresh_scheduler.h), which must outlive it.
  IndexEngine(std::shared_ptr<const ObjectLister> lister, const config::Config& cfg,
              const utils::Clock& clock = utils::SteadyClock());
  IndexEngine(std::shared_ptr<const ObjectLister>, const config::Config&&,
              const utils::Clock& = utils::SteadyClock()) = delete;

  // Lists the bucket under the configured prefix and swaps in a new tree, through the scheduler:
  // the result is that of a listing that started after this call. On failure (also after some pages
  // were listed) returns "列出文件失败: <cause>" and the current tree stays.
  // Every listing, whatever its callers, is counted once in Stats().
  Status Refresh(const utils::Context& ctx);
  RefreshStats Stats() const;
  // Refresh requests waiting for the listing after the running one.
  int QueuedRefreshes() const { return scheduler_.Queued(); }
  // The scheduler of this engine's refreshes, for asynchronous requests and its modes; its
  // listings are this engine's (listed, built, swapped in and counted in Stats()).
  RefreshScheduler& Refreshes() { return scheduler_; }

  // What is served: the current tree and the changes taken in since it was listed.
  ServedIndex CurrentIndex() const;
  // The folder at `segments` of what is served (see Folder::At); nullopt before the first tree.
  std::optional<Folder> GetFolder(std::span<const std::string> segments) const;
  // Takes in what the bucket holds of some keys (see TreeChanges): their outcomes, in order; all
  // kSkipped while there is no tree. A refresh whose listing ran meanwhile takes them in again
  // over the tree it swaps in, so a listing that passed a key before it changed rolls nothing
  // back. Past kFoldChangesAt changes the engine folds them into a new tree.
  std::vector<ChangeResult> TakeChanges(std::span<const KeyState> states);
  static constexpr size_t kFoldChangesAt = 100'000;

  bool HasIndex() const;
  // The current tree (may be null); readers that only need the root use this.
  std::shared_ptr<const IndexTree> CurrentTree() const;

 private:
  std::shared_ptr<const ObjectLister> lister_;
  const config::Config& config_;
  mutable std::shared_mutex mu_;
  std::shared_ptr<const IndexTree> tree_;       // guarded by mu_
  std::shared_ptr<const TreeChanges> changes_;  // over tree_; guarded by mu_
  uint64_t change_version_ = 0;                 // guarded by mu_
  // While a listing runs: every state taken in since it began, to take in again over its tree.
  bool listing_ = false;         // guarded by mu_
  std::vector<KeyState> taken_;  // guarded by mu_
  std::mutex take_mu_;           // one TakeChanges at a time
  mutable std::mutex stats_mu_;
  RefreshStats stats_;  // guarded by stats_mu_

  // One listing of the scheduler: builds, then swaps the tree in and counts the outcome.
  Status listAndCount(const utils::Context& ctx);
  Result<std::shared_ptr<const IndexTree>> listAndBuild(const utils::Context& ctx);
  // A tree of `index` with its changes in it (take_mu_ held).
  std::shared_ptr<const IndexTree> fold(const ServedIndex& index) const;

  RefreshScheduler scheduler_;  // last: its thread is stopped before the members it uses go
};

// Creates the bucket's lister (core/bucket_lister.h: the COS client, listing in parallel as
// configured) and an engine without a tree; fails with "创建 COS 客户端失败: <cause>".
// The engine keeps references to `cfg` and `clock`, which must outlive it.
Result<std::unique_ptr<IndexEngine>> NewIndexEngine(
    const config::Config& cfg, const utils::Clock& clock = utils::SteadyClock());
Result<std::unique_ptr<IndexEngine>> NewIndexEngine(
    const config::Config&&, const utils::Clock& = utils::SteadyClock()) = delete;

}  // namespace tarnwick::core
