// Hints that keys of the bucket changed, taken as hints only: each key is looked up in the bucket
// (one listing request with the key as its prefix and one key asked for) and what the bucket
// holds now is taken into the engine (IndexEngine::TakeChanges). Duplicates and reordering are
// harmless, since the bucket decides; a key it does not hold leaves nothing behind.
//
// Keys wait in one queue, each once (a key hinted again while it waits is looked up once; one
// hinted while it is being looked up is looked up again after). A few workers, below the I/O
// threads' priority, take up to a batch of keys at a time, look them up side by side (as many at
// once as there are workers) and take each batch's states into the engine together. A look-up
// that fails after the client's own retries drops the key: the next full refresh catches it.
//
// Thread safety: every member may be called from any thread. Stop (and the destructor) waits for
// the workers; a look-up running is cancelled.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/cos/range_lister.h"
#include "core/engine.h"
#include "utils/context.h"

namespace tarnwick::core {

class ChangeHints {
 public:
  struct Counters {
    uint64_t keys_received = 0;  // keys queued
    uint64_t added = 0, changed = 0, removed = 0, unchanged = 0, skipped = 0;
    uint64_t lookups = 0;          // listing requests made
    uint64_t lookup_failures = 0;  // keys dropped because the bucket did not answer
  };
  static constexpr size_t kBatch = 64;
  static constexpr size_t kMaxQueued = 1'000'000;  // past it, new keys are dropped (and counted)

  // Looks keys up with `lister` under `prefix` and takes them into `engine` (both must outlive
  // this), with `workers` look-ups at once.
  ChangeHints(IndexEngine& engine, std::shared_ptr<const RangeLister> lister, std::string prefix,
              size_t workers = 16);
  ~ChangeHints();
  ChangeHints(const ChangeHints&) = delete;
  ChangeHints& operator=(const ChangeHints&) = delete;

  // Queues the keys under the prefix (others are ignored); the number queued or already waiting.
  size_t Hint(const std::vector<std::string>& keys);
  void Stop();
  Counters Snapshot() const;
  // Keys waiting or being looked up.
  size_t Pending() const;
  // Called after each batch is taken in (tests and metrics wait on it); may be set before use.
  void OnBatch(std::function<void()> done);

 private:
  void work();
  Status lookUp(const std::string& key, KeyState& state);

  IndexEngine& engine_;
  const std::shared_ptr<const RangeLister> lister_;
  const std::string prefix_;
  const size_t worker_count_;
  utils::Context stop_;  // cancelled by Stop

  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;            // guarded by mu_
  std::unordered_set<std::string> waiting_;  // the keys in queue_; guarded by mu_
  std::unordered_set<std::string> running_;  // keys being looked up; guarded by mu_
  std::unordered_set<std::string> again_;    // hinted again while running; guarded by mu_
  bool stopping_ = false;                    // guarded by mu_
  Counters counters_;                        // guarded by mu_
  std::function<void()> on_batch_;           // guarded by mu_
  std::vector<std::thread> workers_;
};

}  // namespace tarnwick::core
