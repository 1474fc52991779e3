/*
 * Runs the render pool with work that blocks on a Gate, so that each test can hold work in the
 * running or queued state while it submits, joins or withdraws. Submit takes a key, the work and a
 * callback; requests with the key of unfinished work share its run, and each waiter gets its own
 * callback. Atomic counters tell how often work ran or was stopped, and Outcomes collects what the
 * callbacks were given. State that pool threads change is awaited with Eventually, not with fixed
 * sleeps.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "site/render_pool.h"
#include "site/render_stop.h"
#include "support/eventually.h"

namespace tarnwick::site {
namespace {

using tarnwick::testing::Eventually;

// A gate the work waits at until the test opens it (or the work's context ends).
class Gate {
 public:
  // Nothing closes the gate again, so work submitted later passes at once. Several runs may be
  // waiting, hence notify_all.
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits until open; false when `stop` ended first.
  bool Pass(const utils::Context& stop) {
    std::unique_lock lock(mu_);
    while (!open_) {
      if (stop.Done()) return false;
      // The end of `stop` does not signal cv_, so the wait is cut into 5 ms slices and `stop` is
      // looked at after each.
      cv_.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// What the waiters of a test got, by waiter.
struct Outcomes {
  std::mutex mu;
  std::vector<RenderPool::Outcome> got;
  size_t Count() {
    std::lock_guard lock(mu);
    return got.size();
  }
  // The callback holds a plain pointer to this struct, which must therefore outlive the last call.
  // The lock is needed because callbacks may arrive while the test polls Count.
  RenderPool::Done Collect() {
    return [this](RenderPool::Outcome outcome) {
      std::lock_guard lock(mu);
      got.push_back(std::move(outcome));
    };
  }
};

RenderPool::PagePtr pageOf(const std::string& text) {
  CachedPage page;
  page.plain = text;
  return std::make_shared<const CachedPage>(std::move(page));
}

// Work that waits at `gate`, counts its runs and its stops.
RenderPool::Work gatedWork(Gate& gate, std::atomic<int>& runs, std::atomic<int>& stops,
                           std::string text = "page") {
  // The text is copied into the work, but the gate and the counters are held by reference and must
  // outlive it.
  return [&gate, &runs, &stops, text](const utils::Context& stop) {
    // Counted before the gate, so a test that sees the count rise knows the work is running and
    // held.
    ++runs;
    if (!gate.Pass(stop)) {
      ++stops;
      throw RenderStopped();
    }
    return pageOf(text);
  };
}

TEST(SharedWorkPoolConcurrencyTest, IdenticalRequestsShareOneRun) {
  // Two may run at once and eight may queue. With a second worker free, a request that was not
  // joined would start its own run and show in `runs`.
  RenderPool pool(2, 8);
  Gate gate;
  std::atomic<int> runs{0}, stops{0};
  Outcomes outcomes;
  std::vector<RenderPool::Ticket> tickets;
  for (int i = 0; i < 5; ++i) {
    tickets.push_back(pool.Submit("same", gatedWork(gate, runs, stops), outcomes.Collect()));
    ASSERT_NE(tickets.back(), nullptr);
  }
  ASSERT_TRUE(Eventually([&] { return runs == 1; }));
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return outcomes.Count() == 5; }));
  EXPECT_EQ(runs, 1);
  // Read without the lock: all five callbacks have been counted, so nothing adds to `got` any
  // more.
  for (const auto& outcome : outcomes.got) {
    ASSERT_NE(outcome.value, nullptr);
    EXPECT_EQ(outcome.value->plain, "page");
    EXPECT_EQ(outcome.error, "");
  }
  // Finished work is not joined again: the next request runs anew.
  Outcomes later;
  // The ticket is dropped, yet the callback still comes: only Withdraw makes a waiter leave.
  ASSERT_NE(pool.Submit("same", gatedWork(gate, runs, stops), later.Collect()), nullptr);
  ASSERT_TRUE(Eventually([&] { return later.Count() == 1; }));
  EXPECT_EQ(runs, 2);
}

TEST(SharedWorkPoolConcurrencyTest, TheQueueIsBoundedAndLeavingFreesItsRoom) {
  RenderPool pool(1, 2);
  Gate gate;
  std::atomic<int> runs{0}, stops{0};
  Outcomes outcomes;
  auto busy = pool.Submit("busy", gatedWork(gate, runs, stops), outcomes.Collect());
  // Waits until "busy" has left the queue; otherwise it could still hold one of the two places
  // meant for "a" and "b".
  ASSERT_TRUE(Eventually([&] { return pool.Running() == 1; }));
  auto a = pool.Submit("a", gatedWork(gate, runs, stops), outcomes.Collect());
  auto b = pool.Submit("b", gatedWork(gate, runs, stops), outcomes.Collect());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(pool.Submit("c", gatedWork(gate, runs, stops), outcomes.Collect()), nullptr)
      << "a third render must not queue past the bound";
  EXPECT_NE(pool.Submit("a", gatedWork(gate, runs, stops), outcomes.Collect()), nullptr)
      << "joining queued work takes no room";

  // The only waiter of "b" leaves: the work is dropped and never runs.
  pool.Withdraw(b);
  // "a" counts once although two requests wait for it: the bound is on work, not on waiters.
  EXPECT_EQ(pool.Queued(), 1u);
  auto c = pool.Submit("c", gatedWork(gate, runs, stops), outcomes.Collect());
  EXPECT_NE(c, nullptr) << "the room of dropped work is free again";

  gate.Open();
  ASSERT_TRUE(Eventually([&] { return outcomes.Count() == 4; }));  // busy, a twice, c
  EXPECT_EQ(runs, 3) << "busy, a and c ran; b never did";
  EXPECT_EQ(stops, 0);
}

TEST(SharedWorkPoolConcurrencyTest, RunningWorkStopsWhenItsLastWaiterLeaves) {
  RenderPool pool(1, 4);
  Gate gate;
  std::atomic<int> runs{0}, stops{0};
  Outcomes outcomes;
  auto first = pool.Submit("k", gatedWork(gate, runs, stops), outcomes.Collect());
  auto second = pool.Submit("k", gatedWork(gate, runs, stops), outcomes.Collect());
  ASSERT_TRUE(Eventually([&] { return runs == 1; }));

  pool.Withdraw(first);
  EXPECT_EQ(stops, 0) << "one waiter is left: the work goes on";
  pool.Withdraw(second);
  ASSERT_TRUE(Eventually([&] { return stops == 1; }));
  // The stopped work must also have left its worker before the next request comes.
  ASSERT_TRUE(Eventually([&] { return pool.Running() == 0; }));
  EXPECT_EQ(outcomes.Count(), 0u) << "waiters that left are not called";

  // A request after the cancellation starts new work instead of joining the stopped one.
  auto third = pool.Submit("k", gatedWork(gate, runs, stops), outcomes.Collect());
  ASSERT_NE(third, nullptr);
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return outcomes.Count() == 1; }));
  EXPECT_EQ(runs, 2);
  EXPECT_NE(outcomes.got[0].value, nullptr);
}

TEST(SharedWorkPoolConcurrencyTest,
     FailuresReachEveryWaiterAndStopEndsRunningWorkAnsweringItsWaiters) {
  RenderPool pool(2, 4);
  Outcomes outcomes;
  // The return type is spelled out because a body that only throws would be deduced as void.
  auto failing = [](const utils::Context&) -> RenderPool::PagePtr {
    throw std::runtime_error("disk on fire");
  };
  ASSERT_NE(pool.Submit("f", failing, outcomes.Collect()), nullptr);
  ASSERT_TRUE(Eventually([&] { return outcomes.Count() == 1; }));
  EXPECT_EQ(outcomes.got[0].value, nullptr);
  // The text of the exception becomes the outcome's error, with no value beside it.
  EXPECT_EQ(outcomes.got[0].error, "disk on fire");

  Gate gate;  // never opened: only Stop ends the work
  std::atomic<int> runs{0}, stops{0};
  ASSERT_NE(pool.Submit("g", gatedWork(gate, runs, stops), outcomes.Collect()), nullptr);
  ASSERT_TRUE(Eventually([&] { return runs == 1; }));
  ASSERT_NE(pool.Submit("g", gatedWork(gate, runs, stops), outcomes.Collect()), nullptr);
  // Stop returns only after the running work has ended and its waiters were called, so the checks
  // below need no Eventually.
  pool.Stop();
  EXPECT_EQ(stops, 1);
  ASSERT_EQ(outcomes.Count(), 3u) << "both waiters of the running work are answered, once";
  // Outcome 0 is the failure from "f"; 1 and 2 belong to the two waiters of "g".
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_TRUE(outcomes.got[i].stopped);
    EXPECT_EQ(outcomes.got[i].value, nullptr);
  }
  // After Stop, Submit refuses with a null ticket, just as it does when the queue is full.
  EXPECT_EQ(pool.Submit("h", gatedWork(gate, runs, stops), outcomes.Collect()), nullptr);
  pool.Stop();
  EXPECT_EQ(outcomes.Count(), 3u) << "nothing is answered after Stop";
}

}  // namespace
}  // namespace tarnwick::site
