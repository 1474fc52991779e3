// The refresh scheduler: every refresh of the engine goes through it, whoever asks. At most one
// listing runs at a time, refreshes asked for while one runs share the next, and the scheduler
// also refreshes on its own: on a period, and with growing pauses after a failure until a first
// refresh succeeds.
//
// Requests. A request (Run, Submit, or one of the scheduler's own) is answered by the next listing
// that starts after it: when none is running one starts at once; otherwise the request joins the
// group waiting for the listing that follows the running one, which starts when that one ends.
// Every request of a group gets the group's result, so each still sees a listing that began after
// it was made, and N concurrent requests cost at most two listings. A request whose context ends
// first (cancelled or past its deadline) leaves its group and is answered with that context's
// error, "列出文件失败: context canceled" / "列出文件失败: context deadline exceeded"; the listing
// goes on for the others, and is cancelled only when no request of its group still waits (a
// Withdraw, or the listing's own next check of its context, finds out). A listing's context has
// the latest deadline of its group, none if a request without a deadline is in it.
//
// Periodic mode (StartPeriodic): a refresh every `interval`, counted from the end of the previous
// periodic refresh (a slow listing never piles up), under a deadline of `timeout` from the moment
// it is due. It is a request like the others, so it shares listings and never adds one beside a
// running one: due while one runs, it is made when that one ends, its deadline still counted from
// the moment it was due. A failure is logged ("刷新索引失败: <error>") and the period goes on; the
// engine counts every listing whoever asked for it.
//
// Retry mode (StartRetries), for a first tree after a failed start-up refresh (at boot a service
// often starts before the network or the bucket answers): that refresh counts as the first failed
// try; after the n-th failed try in a row the next comes RetryDelay(n) later (1 s, 2, 4, ... then
// a minute each), under a deadline of `timeout` from the moment it is due. Each failed try is
// logged ("第 n 次刷新索引失败: <error>；<pause> 秒后再试"). The mode ends as soon as any listing
// succeeds, whoever asked for it; a try that is due but not yet made is dropped. Retries() tells
// where the tries stand.
//
// Time: the pauses, periods and their deadlines are counted on the clock the scheduler is given
// (the system's steady clock unless a test gives its own); the deadlines of requests' contexts are
// their own.
//
// Threads: one thread, below the I/O threads' priority (the listing's own threads inherit it),
// runs every listing and calls every callback and hook, one at a time, with no lock held. It starts
// with the first request or mode. As it runs the listings, a Submit whose context ends during a
// listing is answered when that listing returns (Run callers wait on their own threads and return
// at once); the group is left at once all the same, as far as cancelling the listing goes.
//
// Thread safety: every member may be called from any thread at once, callbacks and hooks included,
// except these: Run must not be called from a callback or hook (it would wait for its own thread);
// the destructor must not run on the scheduler's thread, nor at the same time as other calls.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "utils/clock.h"
#include "utils/context.h"
#include "utils/error.h"

namespace tarnwick::core {

// The pause after the `failures`-th failed try in a row: 1 s after the first, doubling up to 60 s.
std::chrono::seconds RetryDelay(int failures);

// Where the tries for a first tree stand, for the not-ready page and /healthz.
struct RetryProgress {
  bool retrying = false;  // started, and neither ended by a successful listing nor stopped
  int attempt = 0;  // the try that runs or comes next; the failed refresh before was the first
  // When that try is due, on the scheduler's clock; none while it waits for its listing or runs.
  std::optional<std::chrono::steady_clock::time_point> next_try;
  std::optional<std::chrono::system_clock::time_point> next_try_at;  // the same, as a date

  // Seconds a client should wait before asking again: to the next try, at least 1.
  std::chrono::seconds RetryAfter(std::chrono::steady_clock::time_point now) const;
};

class RefreshScheduler {
 public:
  using Clock = utils::Context::Clock;
  // Does one whole refresh under the context it is given.
  using Listing = std::function<Status(const utils::Context&)>;
  // Receives the answer to a request, or the outcome of one of the modes' refreshes.
  using Done = std::function<void(const Status&)>;
  struct Request;
  using Ticket = std::shared_ptr<Request>;

  // `clock` must outlive the scheduler.
  explicit RefreshScheduler(Listing listing, const utils::Clock& clock = utils::SteadyClock());
  ~RefreshScheduler();  // Stop()
  RefreshScheduler(const RefreshScheduler&) = delete;
  RefreshScheduler& operator=(const RefreshScheduler&) = delete;

  // Waits for the answer to a request under `ctx`, on the calling thread: the result of a listing
  // that started after this call, or ctx's error as above when it ends first; after Stop,
  // "列出文件失败: context canceled".
  Status Run(const utils::Context& ctx);

  // Makes a request under `ctx` and returns at once; `done` gets its answer, once, on the
  // scheduler's thread. Null (and `done` is never called) after Stop.
  Ticket Submit(const utils::Context& ctx, Done done);
  // The request leaves its group (the last to leave cancels the listing, or spares the next one);
  // its `done` is not called any more, and is released. When `done` is being called as this runs,
  // Withdraw returns after it (unless called from `done` itself), so the caller must not hold a
  // lock that `done` takes. A null or answered ticket: nothing happens.
  void Withdraw(const Ticket& ticket);

  // Refreshes every `interval` (see above), each under a deadline of `timeout`; `after` (may be
  // null) gets each one's outcome on the scheduler's thread, after the failure was logged.
  // Nothing when `interval` is not positive, when periodic already, or after Stop.
  void StartPeriodic(Clock::duration interval, Clock::duration timeout, Done after);
  // Ends the periodic refreshes: a refresh that waits leaves its group as Withdraw does, and
  // `after` is not called any more once this returns (unless called from `after`; the same care
  // about locks as for Withdraw).
  void StopPeriodic();

  // Tries again, with growing pauses, until a listing succeeds (see above), each try under a
  // deadline of `timeout`; `after` (may be null) gets each try's outcome on the scheduler's thread,
  // after a failure was logged. Call it after a failed refresh, which counts as the first try.
  // Nothing when a listing has ever succeeded, when retrying already, or after Stop.
  void StartRetries(Clock::duration timeout, Done after);
  // Ends the tries as StopPeriodic ends the periodic refreshes.
  void StopRetries();
  RetryProgress Retries() const;
  // The clock of the modes' pauses and periods, on which RetryProgress::next_try is counted.
  const utils::Clock& clock() const { return clock_; }

  // Requests waiting for the listing after the running one (they share it when it starts).
  int Queued() const;

  // Cancels the running listing, drops every request and mode with what their callbacks and hooks
  // hold (Run callers return as above) and waits for the thread: no callback or hook is called
  // once this returns (called from one, it returns without waiting, and the thread ends after it).
  // Later requests and modes are refused.
  void Stop();

 private:
  struct Group;  // the requests of one listing
  struct Mode;   // the periodic refreshes or the retries

  void loop();
  void startThread();                                   // under mu_
  void join(const Ticket& request);                     // under mu_
  void leave(const Ticket& request);                    // under mu_
  void answer(const Ticket& request, Status status);    // under mu_
  void sweep();                                         // under mu_
  void launch(Mode& mode);                              // under mu_
  void endRetries();                                    // under mu_
  bool onThread() const;                                // under mu_
  void runListing(std::unique_lock<std::mutex>& lock);  // with mu_ held; releases it meanwhile
  void deliver(std::unique_lock<std::mutex>& lock);     // with mu_ held; releases it meanwhile
  void stopMode(std::unique_ptr<Mode> RefreshScheduler::*mode);
  void periodicDone(const Ticket& request, const Status& status);
  void retryDone(const Ticket& request, const Status& status);

  const Listing listing_;
  const utils::Clock& clock_;
  mutable std::mutex mu_;
  std::condition_variable wake_;      // the thread: work, a due time or Stop
  std::condition_variable answered_;  // Run callers and Withdraw: an answer or a delivery ended
  std::shared_ptr<Group> running_;    // the listing under way; guarded by mu_
  std::shared_ptr<Group> next_;       // requests waiting for the listing after it; guarded by mu_
  std::deque<std::pair<Ticket, Status>> answers_;  // to be delivered, in order; guarded by mu_
  Ticket delivering_;               // whose answer the thread is delivering; guarded by mu_
  std::unique_ptr<Mode> periodic_;  // guarded by mu_
  std::unique_ptr<Mode> retries_;   // guarded by mu_
  int failures_ = 1;                // failed tries in a row, of the latest retries; guarded by mu_
  bool succeeded_ = false;          // a listing has succeeded; guarded by mu_
  bool stopping_ = false;           // guarded by mu_
  std::mutex stop_mu_;              // one Stop joins at a time
  std::thread thread_;              // started by the first request or mode, under mu_
  std::thread::id thread_id_;       // its id; guarded by mu_
};

}  // namespace tarnwick::core
