// Questions about a recorded process id: does the process still live, and is it this program's
// background worker (and not another program that was given the same id after ours ended)?
//
// On Linux the answers come from the signal-0 probe and /proc/<pid>/{stat,exe,cmdline}. Where
// /proc cannot be read (macOS, another user's process) only the probe answers: a process that
// exists then counts as our worker.
//
// Thread safety: the functions keep no state and may be called from any thread.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace tarnwick::daemon {

// The argument with which the worker runs: the second word of its command line.
inline constexpr std::string_view kWorkerArgument = "--daemon-run";

// True when `pid` names a process that accepts signal 0 and has not ended: a zombie (ended, not
// yet reaped by its parent) counts as gone. A process that refuses the probe (another user's)
// counts as gone as well.
bool ProcessAlive(pid_t pid);

// False only when /proc shows that `pid` runs another program than `self_executable` (a
// " (deleted)" suffix of a replaced file is ignored on both sides), or runs it without
// kWorkerArgument as its first argument. True when that cannot be told.
bool RunsWorker(pid_t pid, std::string_view self_executable);

}  // namespace tarnwick::daemon
