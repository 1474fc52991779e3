// Work too slow for the I/O threads, run on threads of its own and shared by identical requests:
// the renders of searches and huge folders (RenderPool), the checks of new credentials.
//
// The threads run below the I/O threads' priority, so small answers keep their latency while a
// walk over millions of entries or a bcrypt check runs. Work is keyed: a request for work that is
// queued or running joins it, so identical requests in flight share one run. The queue is bounded
// (Submit refuses work past it, and the caller answers 503), and every waiter may leave at any time
// (its client went away, its deadline passed): work nobody waits for any more is dropped from the
// queue or, when it runs, its context is cancelled so that it ends at once (render_stop.h). A
// request that comes after the work it would have joined was cancelled starts new work.
//
// Thread safety: all members may be called from any thread. A waiter's `done` runs once, on a
// pool thread (or on the thread calling Stop), with no lock held; it may still run once after
// Withdraw if the work finished as the waiter left. Stop answers every waiter still waiting with a
// stopped outcome, so nobody is left holding a callback that will never come; after Stop no `done`
// is called.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "utils/context.h"
#include "utils/thread_priority.h"

namespace tarnwick::site {

template <typename Value>
class SharedWorkPool {
 public:
  // Makes the value; throws to fail (RenderStopped when `stop` ended it).
  using Work = std::function<Value(const utils::Context& stop)>;
  // What a waiter gets: the value, or why there is none (`error` is set exactly when the work did
  // not return; `stopped` when the pool stopped before the work ended).
  struct Outcome {
    Value value{};
    std::string error;
    bool stopped = false;
  };
  using Done = std::function<void(Outcome)>;

  struct Job;
  struct Waiter;
  using Ticket = std::shared_ptr<Waiter>;

  // `threads` workers (at least one); at most `maxQueued` jobs wait for a worker.
  SharedWorkPool(size_t threads, size_t maxQueued);
  ~SharedWorkPool() { Stop(); }
  SharedWorkPool(const SharedWorkPool&) = delete;
  SharedWorkPool& operator=(const SharedWorkPool&) = delete;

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
  // Everything mu_ guards.
  struct Jobs {
    std::deque<std::shared_ptr<Job>> queue;  // dropped jobs stay until dequeued
    // The jobs a request may join (queued or running, someone waiting).
    std::unordered_map<std::string, std::shared_ptr<Job>> joinable;
    size_t queued = 0;   // jobs in `queue` not dropped
    size_t running = 0;  // jobs a worker runs
    size_t waiting = 0;  // tickets neither answered nor withdrawn
    bool stopping = false;
  };

  void work();
  // Runs `job` and answers its waiters; false once the pool stops.
  bool run(const std::shared_ptr<Job>& job);
  // Leaves `job` in no map once nobody waits for it; called with mu_ held.
  void abandon(const std::shared_ptr<Job>& job);
  // Takes `job` out of the joinable map unless another job took its key; called with mu_ held.
  void unlist(const std::shared_ptr<Job>& job);

  const size_t max_queued_;
  mutable std::mutex mu_;
  std::condition_variable ready_;
  Jobs jobs_;  // guarded by mu_
  std::vector<std::thread> workers_;
};

template <typename Value>
struct SharedWorkPool<Value>::Waiter {
  Done done;
  std::weak_ptr<Job> job;
  bool withdrawn = false;  // guarded by the pool's mu_
};

template <typename Value>
struct SharedWorkPool<Value>::Job {
  std::string key;
  Work work;
  utils::Context stop;
  std::list<Ticket> waiters;  // guarded by the pool's mu_
  bool running = false;       // guarded by the pool's mu_
  bool dropped = false;       // nobody waits: skipped when dequeued; guarded by the pool's mu_
};

template <typename Value>
SharedWorkPool<Value>::SharedWorkPool(size_t threads, size_t maxQueued) : max_queued_(maxQueued) {
  threads = std::max<size_t>(threads, 1);
  workers_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

template <typename Value>
auto SharedWorkPool<Value>::Submit(const std::string& key, Work work, Done done) -> Ticket {
  auto waiter = std::make_shared<Waiter>();
  waiter->done = std::move(done);
  std::lock_guard lock(mu_);
  if (jobs_.stopping) return nullptr;
  if (auto it = jobs_.joinable.find(key); it != jobs_.joinable.end()) {
    waiter->job = it->second;
    it->second->waiters.push_back(waiter);
    ++jobs_.waiting;
    return waiter;
  }
  if (jobs_.queued >= max_queued_) return nullptr;
  auto job = std::make_shared<Job>();
  job->key = key;
  job->work = std::move(work);
  job->waiters.push_back(waiter);
  waiter->job = job;
  jobs_.joinable.emplace(key, job);
  jobs_.queue.push_back(std::move(job));
  ++jobs_.queued;
  ++jobs_.waiting;
  ready_.notify_one();
  return waiter;
}

template <typename Value>
void SharedWorkPool<Value>::Withdraw(const Ticket& ticket) {
  if (!ticket) return;
  std::lock_guard lock(mu_);
  if (ticket->withdrawn || jobs_.stopping) return;  // answered, or answered by Stop
  ticket->withdrawn = true;
  --jobs_.waiting;
  std::shared_ptr<Job> job = ticket->job.lock();
  if (!job) return;
  job->waiters.remove(ticket);
  if (job->waiters.empty()) abandon(job);
}

template <typename Value>
void SharedWorkPool<Value>::unlist(const std::shared_ptr<Job>& job) {
  if (auto it = jobs_.joinable.find(job->key); it != jobs_.joinable.end() && it->second == job) {
    jobs_.joinable.erase(it);
  }
}

template <typename Value>
void SharedWorkPool<Value>::abandon(const std::shared_ptr<Job>& job) {
  unlist(job);
  if (job->running) {
    job->stop.Cancel();
  } else if (!job->dropped) {
    job->dropped = true;  // the worker that dequeues it skips it
    --jobs_.queued;
  }
}

template <typename Value>
void SharedWorkPool<Value>::work() {
  // Answers on the I/O threads come first: this work takes what they leave.
  utils::LowerThisThreadPriority();
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mu_);
      ready_.wait(lock, [this] { return jobs_.stopping || !jobs_.queue.empty(); });
      if (jobs_.stopping) return;
      job = std::move(jobs_.queue.front());
      jobs_.queue.pop_front();
      if (job->dropped) continue;
      --jobs_.queued;
      job->running = true;
      ++jobs_.running;
    }
    if (!run(job)) return;
  }
}

template <typename Value>
bool SharedWorkPool<Value>::run(const std::shared_ptr<Job>& job) {
  Outcome outcome;
  try {
    outcome.value = job->work(job->stop);
  } catch (const std::exception& e) {
    outcome.error = e.what();
  } catch (...) {
    outcome.error = "unknown exception";
  }
  std::list<Ticket> waiters;
  {
    std::lock_guard lock(mu_);
    --jobs_.running;
    unlist(job);
    if (jobs_.stopping) return false;  // Stop has answered the waiters
    waiters.swap(job->waiters);
    for (const Ticket& waiter : waiters) waiter->withdrawn = true;  // answered: leaving is moot
    jobs_.waiting -= waiters.size();
  }
  for (const Ticket& waiter : waiters) waiter->done(outcome);
  return true;
}

template <typename Value>
void SharedWorkPool<Value>::Stop() {
  // Every job someone waits for is queued or running, and so joinable.
  std::vector<Ticket> waiters;
  {
    std::lock_guard lock(mu_);
    jobs_.stopping = true;
    for (auto& [key, job] : jobs_.joinable) {
      job->stop.Cancel();
      for (Ticket& waiter : job->waiters) {
        waiter->withdrawn = true;
        waiters.push_back(std::move(waiter));
      }
      job->waiters.clear();
    }
    jobs_.joinable.clear();
    jobs_.queue.clear();
    jobs_.queued = 0;
    jobs_.waiting = 0;
  }
  ready_.notify_all();
  // Answered, not just dropped: a waiter may be owned by what its answer would release.
  for (const Ticket& waiter : waiters) {
    Outcome stopped;
    stopped.error = "the server is stopping";
    stopped.stopped = true;
    waiter->done(std::move(stopped));
  }
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

template <typename Value>
size_t SharedWorkPool<Value>::Queued() const {
  std::lock_guard lock(mu_);
  return jobs_.queued;
}

template <typename Value>
size_t SharedWorkPool<Value>::Running() const {
  std::lock_guard lock(mu_);
  return jobs_.running;
}

template <typename Value>
size_t SharedWorkPool<Value>::Waiting() const {
  std::lock_guard lock(mu_);
  return jobs_.waiting;
}

}  // namespace tarnwick::site
