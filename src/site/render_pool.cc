/*
 * Runs keyed jobs on worker threads and hands each outcome to the callers waiting for it. Submit
 * attaches a waiter to a job, a worker runs the job and answers its waiters, and Withdraw takes
 * one waiter off again, abandoning a job left without any. The queue, the key map, the counters
 * and the waiters' flags are shared under mu_, while the work and the done callbacks run outside
 * it.
 */
#include "site/render_pool.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "utils/thread_priority.h"

namespace tarnwick::site {

RenderPool::RenderPool(size_t threads, size_t maxQueued) : max_queued_(maxQueued) {
  // With no worker a queued job would never run, so 0 becomes 1.
  threads = std::max<size_t>(threads, 1);
  workers_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

RenderPool::~RenderPool() { Stop(); }

RenderPool::Ticket RenderPool::Submit(const std::string& key, Work work, Done done) {
  auto waiter = std::make_shared<Waiter>();
  waiter->done = std::move(done);
  std::lock_guard lock(mu_);
  if (stopping_) return nullptr;
  // Joining comes before the queue limit, so a key already in flight is accepted even when the
  // queue is full; the work passed with it is not used.
  if (auto it = joinable_.find(key); it != joinable_.end()) {
    waiter->job = it->second;
    it->second->waiters.push_back(waiter);
    ++waiting_;
    return waiter;
  }
  if (queued_ >= max_queued_) return nullptr;
  auto job = std::make_shared<Job>();
  job->key = key;
  job->work = std::move(work);
  job->waiters.push_back(waiter);
  waiter->job = job;
  joinable_.emplace(key, job);
  queue_.push_back(std::move(job));
  ++queued_;
  ++waiting_;
  ready_.notify_one();
  return waiter;
}

void RenderPool::Withdraw(const Ticket& ticket) {
  if (!ticket) return;
  std::lock_guard lock(mu_);
  // The flag is set under mu_ before done is called, so a late Withdraw changes nothing and may
  // return while done is still to run.
  if (ticket->withdrawn || stopping_) return;  // answered, or answered by Stop
  ticket->withdrawn = true;
  --waiting_;
  std::shared_ptr<Job> job = ticket->job.lock();
  if (!job) return;
  job->waiters.remove(ticket);
  if (job->waiters.empty()) abandon(job);
}

void RenderPool::abandon(const std::shared_ptr<Job>& job) {
  if (auto it = joinable_.find(job->key); it != joinable_.end() && it->second == job) {
    joinable_.erase(it);
  }
  if (job->running) {
    job->stop.Cancel();
  } else if (!job->dropped) {
    job->dropped = true;  // the worker that dequeues it skips it
    // The job stays in queue_ but no longer counts: with a limit of 1, a queue holding only a
    // dropped job still takes a new key.
    --queued_;
  }
}

void RenderPool::work() {
  // Page answers come first: these renders take what the I/O threads leave.
  utils::LowerThisThreadPriority();
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock lock(mu_);
      ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      if (job->dropped) continue;
      --queued_;
      job->running = true;
      ++running_;
    }
    Outcome outcome;
    try {
      outcome.page = job->work(job->stop);
      if (!outcome.page) outcome.error = "no page";
    } catch (const std::exception& e) {
      outcome.error = e.what();
    } catch (...) {
      outcome.error = "unknown exception";
    }
    std::list<Ticket> waiters;
    {
      std::lock_guard lock(mu_);
      --running_;
      // A job abandoned while running has already left the map, and a later Submit may have put a
      // new job under its key, so only this job's own entry is erased.
      if (auto it = joinable_.find(job->key); it != joinable_.end() && it->second == job) {
        joinable_.erase(it);
      }
      if (stopping_) return;  // Stop has answered the waiters
      waiters.swap(job->waiters);
      for (const Ticket& waiter : waiters) waiter->withdrawn = true;  // answered: leaving is moot
      waiting_ -= waiters.size();
    }
    // mu_ is free here, so a done that calls Submit or Withdraw does not meet this worker's lock.
    for (const Ticket& waiter : waiters) waiter->done(outcome);
  }
}

void RenderPool::Stop() {
  // Every job someone waits for is queued or running, and so joinable.
  std::vector<Ticket> waiters;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    for (auto& [key, job] : joinable_) {
      job->stop.Cancel();
      for (Ticket& waiter : job->waiters) {
        waiter->withdrawn = true;
        waiters.push_back(std::move(waiter));
      }
      job->waiters.clear();
    }
    joinable_.clear();
    queue_.clear();
    queued_ = 0;
    waiting_ = 0;
  }
  ready_.notify_all();
  // Answered, not just dropped: a waiter may be owned by what its answer would release.
  for (const Ticket& waiter : waiters) {
    waiter->done(Outcome{nullptr, "the server is stopping", true});
  }
  // Waiters are answered before this wait, because it lasts until running work returns.
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

size_t RenderPool::Queued() const {
  std::lock_guard lock(mu_);
  return queued_;
}

size_t RenderPool::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

size_t RenderPool::Waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

}  // namespace tarnwick::site
