// Renders too slow for the I/O threads: searches and the pages of huge folders.
//
// They run on threads of their own below the I/O threads' priority, so small pages keep their
// latency while a walk over millions of entries runs. Work is keyed: a request for work that is
// queued or running joins it, so identical searches in flight share one walk and simultaneous
// requests for a huge folder share one render. The queue is bounded (Submit refuses work past it,
// and the caller answers 503), and every waiter may leave at any time (its client went away, its
// deadline passed): work nobody waits for any more is dropped from the queue or, when it runs, its
// context is cancelled so that the walk or render ends at once (render_stop.h). A request that
// comes after the work it would have joined was cancelled starts new work.
//
// Thread safety: all members may be called from any thread. A waiter's `done` runs once, on a
// pool thread (or on the thread calling Stop), with no lock held; it may still run once after
// Withdraw if the work finished as the waiter left. Stop answers every waiter still waiting with a
// stopped outcome, so nobody is left holding a callback that will never come; after Stop no `done`
// is called.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "site/page_cache.h"
#include "utils/context.h"

namespace tarnwick::site {

class RenderPool {
 public:
  using PagePtr = PageCache::PagePtr;
  // Makes the page; throws to fail (RenderStopped when `stop` ended it).
  using Work = std::function<PagePtr(const utils::Context& stop)>;
  // What a waiter gets: the page, or why there is none (`error` is set exactly then; `stopped`
  // when the pool stopped before the work ended).
  struct Outcome {
    PagePtr page;
    std::string error;
    bool stopped = false;
  };
  using Done = std::function<void(Outcome)>;

  struct Job;
  struct Waiter;
  using Ticket = std::shared_ptr<Waiter>;

  // `threads` workers (at least one); at most `maxQueued` jobs wait for a worker.
  RenderPool(size_t threads, size_t maxQueued);
  ~RenderPool();  // Stop()
  RenderPool(const RenderPool&) = delete;
  RenderPool& operator=(const RenderPool&) = delete;

  // Waits for the work under `key`, joining the job queued or running under it, or queuing `work`
  // as a new job. Null when that would pass the queue's bound, or after Stop.
  Ticket Submit(const std::string& key, Work work, Done done);
  // The waiter leaves; the last one to leave a job drops or cancels it.
  void Withdraw(const Ticket& ticket);
  // Cancels running work, drops the queue, answers every waiter still waiting (stopped) and joins
  // the workers.
  void Stop();

  // Jobs waiting for a thread, jobs running, and requests waiting for either.
  size_t Queued() const;
  size_t Running() const;
  size_t Waiting() const;
  size_t Threads() const { return workers_.size(); }

 private:
  void work();
  // Leaves `job` in no map once nobody waits for it; called with mu_ held.
  void abandon(const std::shared_ptr<Job>& job);

  const size_t max_queued_;
  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<Job>> queue_;  // dropped jobs stay until dequeued; guarded by mu_
  // The jobs a request may join (queued or running, someone waiting); guarded by mu_.
  std::unordered_map<std::string, std::shared_ptr<Job>> joinable_;
  size_t queued_ = 0;      // jobs in queue_ not dropped; guarded by mu_
  size_t running_ = 0;     // guarded by mu_
  size_t waiting_ = 0;     // tickets neither answered nor withdrawn; guarded by mu_
  bool stopping_ = false;  // guarded by mu_
  std::vector<std::thread> workers_;
};

struct RenderPool::Waiter {
  Done done;
  std::weak_ptr<Job> job;
  bool withdrawn = false;  // guarded by the pool's mu_
};

struct RenderPool::Job {
  std::string key;
  Work work;
  utils::Context stop;
  std::list<Ticket> waiters;  // guarded by the pool's mu_
  bool running = false;       // guarded by the pool's mu_
  bool dropped = false;       // nobody waits: skipped when dequeued; guarded by the pool's mu_
};

}  // namespace tarnwick::site
