/*
 * Dispatches on the first argument to a local daemon::Daemon; for start, restart and stop,
 * PrintOutcome reduces the returned Status to a bool that ExitFor turns into the exit status.
 */
#include "cli/daemon_command.h"

#include "cli/outcome.h"
#include "config/loader.h"
#include "daemon/manager.h"
#include "utils/console.h"

namespace tarnwick::cli {

int runDaemonCommand(const std::vector<std::string>& args) {
  if (args.empty()) {
    utils::Print("用法: ./tarnwick --daemon [start|stop|restart|status]\n");
    return kExitUsage;
  }
  const std::string& command = args[0];
  daemon::Daemon control;
  if (command == "start" || command == "restart") {
    // The worker loads the file again by itself; loading here reports a broken file before a
    // worker is spawned.
    auto cfg = config::LoadConfig();
    // A configuration that does not load ends both commands with status 1 before Start or Restart
    // is called.
    if (!cfg) {
      utils::Print("❌ 配置加载失败: {}\n", cfg.error().message());
      return kExitFailure;
    }
    if (command == "start") {
      return ExitFor(PrintOutcome(control.Start(), "✅ 后台服务已启动", "❌ 启动失败: "));
    }
    return ExitFor(PrintOutcome(control.Restart(), "✅ 后台服务已重启", "❌ 重启失败: "));
  }
  if (command == "stop") {
    return ExitFor(PrintOutcome(control.Stop(), "✅ 后台服务已停止", "❌ 停止失败: "));
  }
  if (command == "status") {
    // The exit status is 0 whatever this text says about the worker.
    utils::Print("{}\n", control.Status());
    return kExitSuccess;
  }
  utils::Print("未知命令，使用 start|stop|restart|status\n");
  return kExitUsage;
}

}  // namespace tarnwick::cli
