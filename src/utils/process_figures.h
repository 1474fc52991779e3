// Figures of this process as its metrics show them: resident memory and start time. The one home
// of the platform's ways to read them: /proc/self/statm, /proc/self/stat and the boot time of
// /proc/stat on Linux; proc_pidinfo (PROC_PIDTASKINFO, PROC_PIDTBSDINFO) on macOS; elsewhere the
// figures are unknown.
//
// Thread safety: ReadProcessFigures may be called from any thread; the start time is read once.
#pragma once

namespace tarnwick::utils {

struct ProcessFigures {
  double resident_memory_bytes = 0;  // 0 when it cannot be read
  // In Unix seconds; the time of the first reading when the start cannot be read.
  double start_time_seconds = 0;
};

ProcessFigures ReadProcessFigures();

}  // namespace tarnwick::utils
