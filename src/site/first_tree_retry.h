// Refreshes tried again, with growing pauses, while the server has no tree: at boot a service often
// starts before the network or the bucket answers, and its start-up refresh fails.
//
// One thread waits RetryDelay(n) after the n-th failed try (the start-up refresh is the first:
// pauses of 1, 2, 4, ... seconds, then a minute each), refreshes under its own deadline and waits
// again, until a try succeeds, the server reports that a tree came in by another path
// (TreeInService: POST /refresh, the periodic refresh), or Stop. Its refreshes go through the
// engine's gate like every other, so they never add a listing beside a running one. Each failed
// try is logged as one line of the index log.
//
// Thread safety: every member may be called from any thread, but Start and Stop not at the same
// time as each other. Stop and TreeInService cancel a running try through its context; Stop also
// waits for the thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "core/context.h"
#include "utils/error.h"

namespace tarnwick::site {

// The pause after the `failures`-th failed try in a row: 1 s after the first, doubling up to 60 s.
std::chrono::seconds RetryDelay(int failures);

// Where the retries stand, for the not-ready page and /healthz.
struct RetryProgress {
  bool retrying = false;  // started, and neither ended by a tree nor stopped
  int attempt = 0;        // the try that runs or comes next; the start-up refresh was the first
  // When that try starts; none while it runs.
  std::optional<std::chrono::steady_clock::time_point> next_try;
  std::optional<std::chrono::system_clock::time_point> next_try_at;  // the same, as a date

  // Seconds a client should wait before asking again: to the next try, at least 1.
  std::chrono::seconds RetryAfter(std::chrono::steady_clock::time_point now) const;
};

class FirstTreeRetry {
 public:
  using RefreshFn = std::function<Status(const core::Context&)>;

  // `refresh` does one refresh under the context it is given (a deadline of `timeout`) and returns
  // its outcome.
  FirstTreeRetry(std::chrono::steady_clock::duration timeout, RefreshFn refresh);
  ~FirstTreeRetry();  // calls Stop()
  FirstTreeRetry(const FirstTreeRetry&) = delete;
  FirstTreeRetry& operator=(const FirstTreeRetry&) = delete;

  // Starts the retries; the start-up refresh counts as the first failed try. Does nothing after
  // TreeInService or Stop.
  void Start();
  // A tree is in service: the retries end (a running try is cancelled).
  void TreeInService();
  // Ends the retries (a running try is cancelled) and waits for the thread.
  void Stop();

  RetryProgress Progress() const;

 private:
  void loop();
  // Sets the next try from the failures so far and returns its time; under mu_.
  std::chrono::steady_clock::time_point scheduleNext();

  const std::chrono::steady_clock::duration timeout_;
  const RefreshFn refresh_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  bool started_ = false;  // guarded by mu_
  bool ended_ = false;    // a tree is in service, or Stop was called; guarded by mu_
  int failures_ = 1;      // failed tries in a row, the start-up refresh included; guarded by mu_
  std::optional<std::chrono::steady_clock::time_point> next_try_;     // guarded by mu_
  std::optional<std::chrono::system_clock::time_point> next_try_at_;  // guarded by mu_
  std::optional<core::Context> running_;  // context of the try in progress; guarded by mu_
  std::thread thread_;
};

}  // namespace tarnwick::site
