// Questions about a recorded process id: does the process still live, and is it the background
// worker of this working directory (and not another program that was given the same id after ours
// ended, nor the worker of another directory)?
//
// A worker is known by what it is, not by which file it was started from: its first argument is
// kWorkerArgument and it works in our working directory. So a copy of the program at another path
// (an upgrade, a second checkout) finds and stops the worker that another copy started, and a
// PID file copied from another directory never leads to that directory's worker.
//
// The facts come from daemon/process_identity.h. When one cannot be read (/proc hidden by hidepid
// or ProtectProc, a system without either way of asking) the process counts as our worker, as
// long as what can be read does not contradict it: a PID file is never dropped while its worker
// might still run, and a stop then signals the recorded process, which the signal-0 probe has
// already shown to be ours to signal. Another user's process refuses that probe and so counts as
// gone before identity is asked about.
//
// Thread safety: the functions keep no state and may be called from any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace tarnwick::daemon {

// The argument with which the worker runs: the second word of its command line.
inline constexpr std::string_view kWorkerArgument = "--daemon-run";

// True when `pid` names a process that accepts signal 0 and has not ended: a zombie (ended, not
// yet reaped by its parent) counts as gone. A process that refuses the probe (another user's)
// counts as gone as well.
bool ProcessAlive(pid_t pid);

// False when what can be read of `pid` shows that it is not a worker of `directory`: its first
// argument is not kWorkerArgument (or it has none), or it works in another directory (compared as
// file-system identities, so symbolic links, a trailing slash and " (deleted)" marks do not
// matter). True otherwise, including when nothing can be read (see above).
bool RunsWorker(pid_t pid, const std::string& directory = ".");

}  // namespace tarnwick::daemon
