/*
 * Turns hinted keys into engine updates through a pool of worker threads. Hint filters and queues
 * keys; each worker moves a batch from waiting to running, looks its keys up one after another and
 * passes the states found to the engine in one call. Both sides share the queue and key sets under
 * one mutex, which is released during look-ups, the engine call and the callback. A key is never
 * waiting and running at once, so no two workers look up the same key together.
 */
#include "core/change_hints.h"

#include <algorithm>
#include <chrono>

#include "utils/logger.h"
#include "utils/thread_priority.h"

namespace tarnwick::core {
namespace {

// How long one look-up may take, the client's retries included.
constexpr std::chrono::seconds kLookUpTimeout{30};

}  // namespace

ChangeHints::ChangeHints(IndexEngine& engine, std::shared_ptr<const RangeLister> lister,
                         std::string prefix, size_t workers)
    : engine_(engine),
      lister_(std::move(lister)),
      prefix_(std::move(prefix)),
      worker_count_(std::max<size_t>(1, workers)) {
  workers_.reserve(worker_count_);
  for (size_t i = 0; i < worker_count_; ++i) workers_.emplace_back([this] { work(); });
}

ChangeHints::~ChangeHints() { Stop(); }

void ChangeHints::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_ && workers_.empty()) return;
    // Set under the mutex, so a worker between testing its wait condition and going to sleep
    // cannot miss the wake-up below.
    stopping_ = true;
  }
  // Cancelling before the joins cuts running look-ups short; otherwise each join could wait
  // through a whole batch.
  stop_.Cancel();
  wake_.notify_all();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  std::lock_guard lock(mu_);
  workers_.clear();
}

size_t ChangeHints::Hint(const std::vector<std::string>& keys) {
  size_t queued = 0;
  {
    std::lock_guard lock(mu_);
    if (stopping_) return 0;
    for (const std::string& key : keys) {
      if (!key.starts_with(prefix_) || key.size() == prefix_.size()) continue;
      ++queued;
      ++counters_.keys_received;
      // Queuing a running key now could let a second worker finish first and the older answer
      // overwrite the newer one.
      if (running_.contains(key)) {
        again_.insert(key);
      } else if (!waiting_.contains(key) && queue_.size() < kMaxQueued) {
        waiting_.insert(key);
        queue_.push_back(key);
      }
    }
  }
  wake_.notify_all();
  return queued;
}

ChangeHints::Counters ChangeHints::Snapshot() const {
  std::lock_guard lock(mu_);
  return counters_;
}

size_t ChangeHints::Pending() const {
  std::lock_guard lock(mu_);
  return queue_.size() + running_.size();
}

void ChangeHints::OnBatch(std::function<void()> done) {
  std::lock_guard lock(mu_);
  on_batch_ = std::move(done);
}

Status ChangeHints::lookUp(const std::string& key, KeyState& state) {
  state.key = key;
  state.object.reset();
  Result<ListPage> page = lister_->FirstKeys(stop_.Child(), key, 1);
  if (!page.ok()) return page.error();
  for (FileInfo& object : page->objects) {
    // The prefix also matches longer keys: asking for "a/b" may return "a/b.txt". The exact key
    // sorts before those, so one result is enough, and any other name leaves the object empty,
    // meaning absent.
    if (object.Key == key) {
      state.object = std::move(object);
      break;
    }
  }
  return Ok();
}

void ChangeHints::work() {
  utils::LowerThisThreadPriority();
  for (;;) {
    std::vector<std::string> batch;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Keys still queued at this point are abandoned.
      if (stopping_) return;
      // A short queue is shared among the workers, so that its keys are looked up side by side.
      const size_t take = std::clamp<size_t>(queue_.size() / worker_count_, 1, kBatch);
      for (size_t i = 0; i < take && !queue_.empty(); ++i) {
        std::string key = std::move(queue_.front());
        queue_.pop_front();
        waiting_.erase(key);
        running_.insert(key);
        batch.push_back(std::move(key));
      }
    }
    std::vector<KeyState> states;
    states.reserve(batch.size());
    size_t failures = 0;
    for (const std::string& key : batch) {
      KeyState state;
      if (Status found = lookUp(key, state); found.ok()) {
        states.push_back(std::move(state));
      } else {
        ++failures;
        // Failures after cancellation are counted but not logged, which keeps shutdown quiet.
        if (!stop_.Done()) utils::IndexLog("查询变更的对象失败: {}", found.error().message());
      }
    }
    std::vector<ChangeResult> results;
    if (!states.empty()) results = engine_.TakeChanges(states);
    std::function<void()> done;
    {
      std::lock_guard lock(mu_);
      counters_.lookups += batch.size();
      counters_.lookup_failures += failures;
      for (ChangeResult result : results) {
        switch (result) {
          case ChangeResult::kAdded:
            ++counters_.added;
            break;
          case ChangeResult::kChanged:
            ++counters_.changed;
            break;
          case ChangeResult::kRemoved:
            ++counters_.removed;
            break;
          case ChangeResult::kUnchanged:
            ++counters_.unchanged;
            break;
          case ChangeResult::kSkipped:
            ++counters_.skipped;
            break;
        }
      }
      for (const std::string& key : batch) {
        running_.erase(key);
        // Hinted again while it was looked up: the bucket may have changed since.
        if (again_.erase(key) && !waiting_.contains(key)) {
          waiting_.insert(key);
          queue_.push_back(key);
        }
      }
      // Copied under the lock but called after its release, so the callback can call Snapshot or
      // Pending without deadlocking.
      done = on_batch_;
    }
    wake_.notify_all();
    if (done) done();
  }
}

}  // namespace tarnwick::core
