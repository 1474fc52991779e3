// The one-line report of a sub-command's step, and the exit statuses of the program: 0 when the
// outcome is a success (warnings included), 1 when it printed a failure, 2 for a usage error.
#pragma once

#include <string_view>

#include "utils/console.h"
#include "utils/error.h"

namespace tarnwick::cli {

enum ExitStatus : int {
  kExitSuccess = 0,
  kExitFailure = 1,
  kExitUsage = 2,
};

// Prints `success` or `failure_prefix` + the message (for example "❌ 启动失败: "), then a line
// break. Returns whether the step succeeded.
inline bool PrintOutcome(const Status& status, std::string_view success,
                         std::string_view failure_prefix) {
  if (status) {
    utils::Print("{}\n", success);
    return true;
  }
  utils::Print("{}{}\n", failure_prefix, status.error().message());
  return false;
}

// The exit status of a command whose outcome is `succeeded`.
inline int ExitFor(bool succeeded) { return succeeded ? kExitSuccess : kExitFailure; }

}  // namespace tarnwick::cli
