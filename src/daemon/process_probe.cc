/*
 * Judges a recorded process id by a signal-0 probe, then by its state, arguments and working
 * directory.
 */
#include "daemon/process_probe.h"

#include <signal.h>

#include "daemon/process_identity.h"

namespace tarnwick::daemon {

bool ProcessAlive(pid_t pid) {
  // kill would take zero or a negative id as a process group.
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0) return false;
  // An unknown state (nullopt) differs from true, so it counts as alive.
  return IsZombie(pid) != true;
}

bool RunsWorker(pid_t pid, const std::string& directory) {
  if (auto args = ArgumentsOf(pid); args && (args->size() < 2 || (*args)[1] != kWorkerArgument)) {
    return false;
  }
  auto theirs = WorkingDirectoryOf(pid);
  auto ours = DirectoryAt(directory);
  return !theirs || !ours || *theirs == *ours;
}

}  // namespace tarnwick::daemon
