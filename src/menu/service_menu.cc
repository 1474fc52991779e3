#include "menu/service_menu.h"

#include "daemon/manager.h"
#include "menu/menu_utils.h"
#include "menu/screens.h"
#include "service/manager_factory.h"
#include "utils/console.h"
#include "utils/trim.h"

namespace tarnwick::menu {

std::optional<std::string> LineScanner::Scan() {
  LineResult line = reader_.ReadLine(max_line_);
  switch (line.kind) {
    case LineResult::Kind::kLine:
      return std::move(line.text);
    case LineResult::Kind::kEnd:
      // Input that stops after "3" without a line feed still yields "3".
      if (!line.text.empty()) return std::move(line.text);
      return std::nullopt;
    case LineResult::Kind::kError:
    case LineResult::Kind::kTooLong:
      break;
  }
  // A read error and an over-long line both come out as nullopt, which Show answers by leaving the
  // menu.
  return std::nullopt;
}

Status ServiceMenu::initializeServiceManager() {
  detector_ = service::NewPlatformDetector();
  detector_->Detect();
  auto manager = service::CreateServiceManager();
  if (!manager) return manager.error();
  serviceManager_ = std::move(*manager);
  return Ok();
}

Status ServiceMenu::Show() {
  if (Status s = initializeServiceManager(); !s) {
    return Wrap("初始化服务管理器失败", s.error());
  }
  for (;;) {
    clearScreen();
    utils::WriteStdout(
        serviceMenuScreen(detector_->FormatPlatformInfo(),
                          service::FormatServiceStatus(serviceManager_->GetServiceStatus())));
    std::optional<std::string> line = scanner_.Scan();
    // Leaving here keeps a closed input from redrawing the menu without end.
    if (!line) return Error("读取用户输入失败");
    std::string_view choice = utils::TrimSpace(*line);
    if (choice == "1") {
      if (Status s = enableServer(); !s) {
        utils::Print("❌ {}\n", s.error().message());
      } else {
        utils::Print("✅ 系统守护已启用\n");
      }
    } else if (choice == "2") {
      if (Status s = disableServer(); !s) {
        utils::Print("❌ {}\n", s.error().message());
      } else {
        utils::Print("✅ 系统守护已禁用\n");
      }
    } else if (choice == "3") {
      return Ok();
    } else {
      utils::Print("❌ 无效选项\n");
    }
    // Holds the result on screen until Enter, since the next round starts by clearing it.
    waitEnter(scanner_.reader());
  }
}

Status ServiceMenu::enableServer() {
  // A worker that cannot be stopped gives a warning only, and enabling goes on.
  if (Status s = daemon::Daemon().EnsureStopped(); !s) {
    utils::Print("⚠️ 停止后台服务失败: {}\n", s.error().message());
  }
  if (!serviceManager_->IsServiceInstalled()) {
    if (Status s = serviceManager_->InstallService(); !s) return Wrap("安装守护失败", s.error());
  }
  if (Status s = serviceManager_->EnableAutostart(); !s) return Wrap("启用自启失败", s.error());
  // Starting comes last because switching autostart can stop the job, as DarwinServiceManager does
  // when it rewrites its file.
  if (Status s = serviceManager_->StartService(); !s) return Wrap("启动守护失败", s.error());
  return Ok();
}

Status ServiceMenu::disableServer() {
  if (serviceManager_->IsServiceInstalled()) {
    // A service that does not run is no obstacle to removing it.
    (void)serviceManager_->StopService();
    if (Status s = serviceManager_->DisableAutostart(); !s) {
      return Wrap("禁用自启失败", s.error());
    }
    if (Status s = serviceManager_->UninstallService(); !s) {
      return Wrap("卸载守护失败", s.error());
    }
  }
  if (Status s = daemon::Daemon().Start(); !s) {
    utils::Print("⚠️ 启动后台服务失败: {}\n", s.error().message());
  } else {
    utils::Print("✅ 已切换回后台服务模式\n");
  }
  return Ok();
}

}  // namespace tarnwick::menu
