// The one-line report of a sub-command's step: its success line, or its failure prefix followed
// by the error's message.
#pragma once

#include <string_view>

#include "utils/console.h"
#include "utils/error.h"

namespace tarnwick::cli {

// Prints `success` or `failure_prefix` + the message (for example "❌ 启动失败: "), then a line
// break.
inline void PrintOutcome(const Status& status, std::string_view success,
                         std::string_view failure_prefix) {
  if (status) {
    utils::Print("{}\n", success);
  } else {
    utils::Print("{}{}\n", failure_prefix, status.error().message());
  }
}

}  // namespace tarnwick::cli
