// The modification time recorded in a file's status. Linux names the field st_mtim, macOS
// st_mtimespec; this is the one place that knows which, so callers compile on both.
#pragma once

#include <sys/stat.h>

#include <ctime>

namespace tarnwick::utils {

// The last modification of the file that `st` describes, to the nanosecond where the file system
// keeps it.
timespec ModificationTimeOf(const struct stat& st);

}  // namespace tarnwick::utils
