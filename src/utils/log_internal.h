// Details shared by the logger's translation units; not for use outside utils and its tests.
#pragma once

#include <string>

#include "utils/error.h"

namespace tarnwick::utils::internal {

// Creates `dir` and its missing parents with permission 0755 ("创建日志目录失败: ..." on failure).
Status MakeDirs(const std::string& dir);

// "tarnwick-default-UID.log" with the effective user id of this process.
std::string DefaultLogFileName();
// $TMPDIR (or /tmp) joined with DefaultLogFileName(), lexically cleaned.
std::string DefaultLogPath();

// "logs" under the working directory (the relative "logs" if the directory cannot be found).
std::string LogsDir();

// One clean-up pass over `dir`: removes entries matching "*.log*" last modified more than seven
// calendar days ago, reports a non-zero count on the panel logger, returns the count.
int CleanOldLogsIn(const std::string& dir);

// Starts the detached clean-up task on `dir`: one pass now, then one every 24 hours.
void StartLogCleanup(std::string dir);

}  // namespace tarnwick::utils::internal
