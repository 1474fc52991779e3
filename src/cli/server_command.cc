#include "cli/server_command.h"

#include <optional>

#include "cli/outcome.h"
#include "config/loader.h"
#include "daemon/manager.h"
#include "service/service_manager.h"
#include "utils/console.h"

namespace tarnwick::cli {
namespace {

// Stops the background worker before the service takes over; a failure only warns.
void stopWorker(daemon::Daemon& control) {
  Status stopped = control.EnsureStopped();
  if (!stopped) utils::Print("⚠️ 停止后台服务失败: {}\n", stopped.error().message());
}

void startService(service::ServiceManager& manager, daemon::Daemon& control) {
  stopWorker(control);
  if (!manager.IsServiceInstalled()) {
    Status installed = manager.InstallService();
    if (!installed) {
      utils::Print("❌ 安装失败: {}\n", installed.error().message());
      return;
    }
  }
  PrintOutcome(manager.StartService(), "✅ 系统守护已启动", "❌ 启动失败: ");
}

void installService(service::ServiceManager& manager, daemon::Daemon& control) {
  stopWorker(control);
  PrintOutcome(manager.InstallService(), "✅ 系统守护已安装", "❌ 安装失败: ");
}

// Removes the service and, when the configuration loaded, brings the background worker back.
void uninstallService(service::ServiceManager& manager, daemon::Daemon& control,
                      const std::optional<config::Config>& cfg) {
  (void)manager.StopService();
  Status removed = manager.UninstallService();
  if (!removed) {
    utils::Print("❌ 卸载失败: {}\n", removed.error().message());
    return;
  }
  utils::Print("✅ 系统守护已卸载，准备恢复后台模式\n");
  if (!cfg) return;
  PrintOutcome(control.Start(*cfg), "✅ 已切换回后台服务模式", "⚠️ 启动后台服务失败: ");
}

}  // namespace

void runServerCommand(const std::vector<std::string>& args) {
  if (args.empty()) {
    utils::Print("用法: ./tarnwick --server [start|stop|restart|status|install|uninstall]\n");
    return;
  }
  // Only remembered: the service commands do not need it; uninstall needs it to start the worker.
  std::optional<config::Config> cfg;
  if (auto loaded = config::LoadConfig(); loaded) cfg = std::move(*loaded);

  auto created = service::CreateServiceManager();
  if (!created) {
    utils::Print("❌ 当前平台不支持系统守护: {}\n", created.error().message());
    return;
  }
  service::ServiceManager& manager = **created;
  daemon::Daemon control;
  const std::string& command = args[0];
  if (command == "start") {
    startService(manager, control);
  } else if (command == "stop") {
    PrintOutcome(manager.StopService(), "✅ 系统守护已停止", "❌ 停止失败: ");
  } else if (command == "restart") {
    PrintOutcome(manager.RestartService(), "✅ 系统守护已重启", "❌ 重启失败: ");
  } else if (command == "status") {
    utils::Print("{}\n", service::FormatServiceStatus(manager.GetServiceStatus()));
  } else if (command == "install") {
    installService(manager, control);
  } else if (command == "uninstall") {
    uninstallService(manager, control, cfg);
  } else {
    utils::Print("未知命令，使用 start|stop|restart|status|install|uninstall\n");
  }
}

}  // namespace tarnwick::cli
