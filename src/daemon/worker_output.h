// Reading the background worker's output (logs/daemon.log) after it started: did it report ready,
// and if it ended, why.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::daemon {

// The line a server prints once it serves.
inline constexpr std::string_view kWorkerReadyLine = "🌐 Web 索引服务已准备就绪";

// Why a worker that ended did so, from its output: its last failure line ("❌ ...", without the
// mark), else its last non-empty line, else "未输出任何信息". Terminal control characters are
// shown escaped.
std::string WorkerFailureReason(std::string_view output);

}  // namespace tarnwick::daemon
