// Waiting for a child process to end, with or without a deadline: the one home of the platform's
// way to sleep until a process exits.
//
// With a deadline the wait sleeps until the child ends or the deadline passes, whichever comes
// first: on Linux on a pidfd (poll), on macOS on a kqueue (EVFILT_PROC, NOTE_EXIT). Where neither
// can be had (a kernel before 5.3, a sandbox that refuses pidfd_open, another system) it checks
// with waitpid(WNOHANG) every 2 ms.
//
// Thread safety: any thread may wait for a child it started; two waits for one child race for its
// status, so a child has one waiter.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>

namespace tarnwick::utils {

// Waits for our child `pid` to end and reaps it, storing its wait status in `status`. Without a
// deadline it blocks until then. Returns false, the child left running and unreaped, when
// `deadline` passes first. A `pid` that is no child of ours (any more) ends the wait at once with
// true and `status` unchanged.
bool WaitForChild(pid_t pid, int& status,
                  std::optional<std::chrono::steady_clock::time_point> deadline);

}  // namespace tarnwick::utils
