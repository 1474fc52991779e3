// Figures of this process as its metrics show them: CPU time, resident memory, start time and open
// files. The one home of the platform's ways to read them: /proc/self/statm, /proc/self/stat with
// the boot time of /proc/stat, and /proc/self/fd on Linux; proc_pidinfo (PROC_PIDTASKINFO,
// PROC_PIDTBSDINFO, PROC_PIDLISTFDS) on macOS; elsewhere the figures are unknown. CPU time comes
// from getrusage everywhere.
//
// Thread safety: ReadProcessFigures may be called from any thread; the start time is read once.
#pragma once

namespace tarnwick::utils {

struct ProcessFigures {
  double cpu_seconds = 0;            // user and system time
  double resident_memory_bytes = 0;  // 0 when it cannot be read
  // In Unix seconds; the time of the first reading when the start cannot be read.
  double start_time_seconds = 0;
  double open_files = 0;  // descriptors; 0 when they cannot be counted
};

ProcessFigures ReadProcessFigures();

}  // namespace tarnwick::utils
