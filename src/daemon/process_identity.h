// What the operating system tells about another process, by id: whether it has ended (a zombie),
// its arguments, and which directory it works in. The one home of the platform's ways to ask:
// /proc/<pid>/{stat,cmdline,cwd} on Linux; sysctl (KERN_PROC_PID, KERN_PROCARGS2) and
// proc_pidinfo (PROC_PIDVNODEPATHINFO) on macOS; elsewhere every answer is "cannot tell".
//
// Each answer is nullopt when it cannot be had: the process is gone, belongs to another user
// (macOS hides another user's arguments, Linux another user's working directory), or /proc hides
// it (hidepid, systemd's ProtectProc).
//
// Thread safety: the functions keep no state and may be called from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::daemon {

// A directory as the file system knows it, whatever path leads to it: two paths name the same
// directory exactly when their identities are equal. A directory removed and created again at
// the same path is another directory.
struct DirectoryIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const DirectoryIdentity&) const = default;
};

// True for a process that has ended and waits to be reaped by its parent, false for one that
// runs (or sleeps, or is stopped).
std::optional<bool> IsZombie(pid_t pid);

// The arguments the process was started with (or has rewritten), argument zero first.
std::optional<std::vector<std::string>> ArgumentsOf(pid_t pid);

// The directory the process works in.
std::optional<DirectoryIdentity> WorkingDirectoryOf(pid_t pid);

// The directory at `path` (symbolic links followed); nullopt when it cannot be had.
std::optional<DirectoryIdentity> DirectoryAt(const std::string& path);

}  // namespace tarnwick::daemon
