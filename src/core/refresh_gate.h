// The refresh gate: at most one listing runs at a time, and concurrent refreshes share listings.
//
// A caller of Run waits for the next listing that starts after its call: when none is running one
// starts at once; otherwise the caller joins the group waiting for the listing that follows the
// running one, which starts when that one ends. Every caller of a group gets the group's result,
// so each still sees a listing that began after it asked, and N concurrent callers cost at most
// two listings. A caller whose context ends (cancelled or past its deadline) stops waiting and gets
// that context's error; the listing goes on for the others, and is cancelled only when no caller
// waits for it any more. A listing's context has the latest deadline of its group.
//
// Listings run on one worker thread of the gate, started with the first call.
//
// Thread safety: Run may be called from any number of threads at once. The destructor cancels the
// running listing and waits for the worker; no call to Run may still be running then.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/context.h"
#include "utils/error.h"

namespace tarnwick::core {

class RefreshGate {
 public:
  // `listing` does one whole refresh under the context it is given.
  explicit RefreshGate(std::function<Status(const Context&)> listing);
  ~RefreshGate();
  RefreshGate(const RefreshGate&) = delete;
  RefreshGate& operator=(const RefreshGate&) = delete;

  // The result of a listing that started after this call, or `ctx`'s error wrapped as
  // "列出文件失败: context canceled" / "... context deadline exceeded" when it ends first.
  Status Run(const Context& ctx);

  // Callers waiting for the listing after the running one (they share it when it starts).
  int Queued() const;

 private:
  struct Group;  // the callers of one listing

  void work();
  void leave(const std::shared_ptr<Group>& group);  // under mu_

  std::function<Status(const Context&)> listing_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::shared_ptr<Group> running_;  // the listing under way; guarded by mu_
  std::shared_ptr<Group> next_;     // callers waiting for the listing after it; guarded by mu_
  bool stopping_ = false;           // guarded by mu_
  std::thread worker_;              // started by the first Run
};

}  // namespace tarnwick::core
