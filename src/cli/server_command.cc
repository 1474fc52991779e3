#include "cli/server_command.h"

#include "cli/outcome.h"
#include "config/loader.h"
#include "daemon/manager.h"
#include "service/manager_factory.h"
#include "service/service_manager.h"
#include "utils/account.h"
#include "utils/console.h"

namespace tarnwick::cli {
namespace {

// What a --server command may create in the working directory: the configuration template, the
// log directory with the service's and the worker's files.
std::vector<std::string> filesWeMayCreate() {
  return {"app_config",        "app_config/config.toml",  "logs",
          "logs/tarnwick.log", "logs/tarnwick-error.log", "logs/daemon.log",
          "logs/daemon.pid",   "logs/panel.log",          "logs/index.log"};
}

// Stops the background worker before the service takes over; a failure only warns.
void stopWorker(daemon::Daemon& control) {
  Status stopped = control.EnsureStopped();
  if (!stopped) utils::Print("⚠️ 停止后台服务失败: {}\n", stopped.error().message());
}

bool startService(service::ServiceManager& manager, daemon::Daemon& control) {
  stopWorker(control);
  if (!manager.IsServiceInstalled()) {
    Status installed = manager.InstallService();
    if (!installed) {
      utils::Print("❌ 安装失败: {}\n", installed.error().message());
      return false;
    }
  }
  return PrintOutcome(manager.StartService(), "✅ 系统守护已启动", "❌ 启动失败: ");
}

bool installService(service::ServiceManager& manager, daemon::Daemon& control) {
  stopWorker(control);
  return PrintOutcome(manager.InstallService(), "✅ 系统守护已安装", "❌ 安装失败: ");
}

// Removes the service and, when the configuration loaded, brings the background worker back. A
// worker that does not start again is only a warning: the removal succeeded.
bool uninstallService(service::ServiceManager& manager, daemon::Daemon& control,
                      bool config_loaded) {
  (void)manager.StopService();
  Status removed = manager.UninstallService();
  if (!removed) {
    utils::Print("❌ 卸载失败: {}\n", removed.error().message());
    return false;
  }
  utils::Print("✅ 系统守护已卸载，准备恢复后台模式\n");
  if (config_loaded) {
    PrintOutcome(control.Start(), "✅ 已切换回后台服务模式", "⚠️ 启动后台服务失败: ");
  }
  return true;
}

}  // namespace

int runServerCommand(const std::vector<std::string>& args) {
  if (args.empty()) {
    utils::Print("用法: ./tarnwick --server [start|stop|restart|status|install|uninstall]\n");
    return kExitUsage;
  }
  // Run as root (sudo) in a user's directory, what we create there goes back to its owner, who
  // the service runs as.
  utils::HandBackNewFiles hand_back(".", filesWeMayCreate());

  // Only whether it loads is remembered: the service commands do not need it; uninstall starts
  // the worker, which loads it again, only when it does.
  const bool config_loaded = config::LoadConfig().ok();

  auto created = service::CreateServiceManager();
  if (!created) {
    utils::Print("❌ 当前平台不支持系统守护: {}\n", created.error().message());
    return kExitFailure;
  }
  service::ServiceManager& manager = **created;
  daemon::Daemon control;
  const std::string& command = args[0];
  if (command == "start") return ExitFor(startService(manager, control));
  if (command == "stop") {
    return ExitFor(PrintOutcome(manager.StopService(), "✅ 系统守护已停止", "❌ 停止失败: "));
  }
  if (command == "restart") {
    return ExitFor(PrintOutcome(manager.RestartService(), "✅ 系统守护已重启", "❌ 重启失败: "));
  }
  if (command == "status") {
    utils::Print("{}\n", service::FormatServiceStatus(manager.GetServiceStatus()));
    return kExitSuccess;
  }
  if (command == "install") return ExitFor(installService(manager, control));
  if (command == "uninstall") return ExitFor(uninstallService(manager, control, config_loaded));
  utils::Print("未知命令，使用 start|stop|restart|status|install|uninstall\n");
  return kExitUsage;
}

}  // namespace tarnwick::cli
