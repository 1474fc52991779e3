/*
 * Finds a failure reason in one pass over the output, keeping views of the last non-empty line and
 * the last marked one, and escapes only the line it picks.
 */
#include "daemon/worker_output.h"

#include <vector>

#include "utils/control_escape.h"
#include "utils/trim.h"

namespace tarnwick::daemon {

std::string WorkerFailureReason(std::string_view output) {
  constexpr std::string_view kFailureMark = "❌ ";
  std::string_view last_line;
  std::string_view last_failure;
  while (!output.empty()) {
    size_t end = output.find('\n');
    std::string_view line = utils::TrimSpace(output.substr(0, end));
    // Without a final line feed, end + 1 would wrap to 0 and the loop would never finish.
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    if (line.empty()) continue;
    last_line = line;
    if (line.starts_with(kFailureMark)) last_failure = line.substr(kFailureMark.size());
  }
  std::string_view reason = !last_failure.empty() ? last_failure : last_line;
  if (reason.empty()) return "未输出任何信息";
  return utils::EscapeControls(reason);
}

}  // namespace tarnwick::daemon
