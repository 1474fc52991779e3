#include "menu/main_menu.h"

#include <fmt/format.h>

#include <chrono>

#include "core/engine.h"
#include "daemon/manager.h"
#include "menu/config_menu.h"
#include "menu/screens.h"
#include "menu/service_menu.h"
#include "menu/status.h"
#include "utils/console.h"
#include "utils/context.h"
#include "utils/format.h"

namespace tarnwick::menu {

void MainMenu::Show() {
  for (;;) {
    menu_utils_.ClearScreen();
    // The connection is checked anew on every round, so returning from any action waits for that
    // check before the menu appears.
    utils::WriteStdout(mainMenuStatus(
        {checkCosConnection(cfg_), utils::FormatWebAddress(cfg_.WebServer.Address), cfg_.Prefix}));
    showMenuOptions();
    switch (menu_utils_.GetUserInput(1, 5)) {
      case 1:
        executeIndexGeneration();
        break;
      case 2:
        manageDaemon();
        break;
      case 3:
        manageSystemService();
        break;
      case 4:
        manageConfig();
        break;
      default:
        utils::Print("👋 退出管理面板\n");
        return;
    }
  }
}

void MainMenu::showMenuOptions() { utils::WriteStdout(mainMenuOptions()); }

void MainMenu::executeIndexGeneration() {
  utils::Print("🔄 正在刷新索引数据...\n");
  // The engine and its tree live only for this refresh: a web server in another process keeps
  // its own tree.
  auto engine = core::NewIndexEngine(cfg_);
  if (!engine) {
    menu_utils_.DisplayError(fmt::format("创建索引引擎失败: {}", engine.error().message()));
    return;
  }
  Status refreshed = (*engine)->Refresh(utils::Context::WithTimeout(std::chrono::seconds(120)));
  if (!refreshed) {
    menu_utils_.DisplayError(fmt::format("刷新索引失败: {}", refreshed.error().message()));
    return;
  }
  utils::Print("✅ 索引刷新完成！\n🌐 Web 服务地址: {}\n",
               utils::FormatWebAddress(cfg_.WebServer.Address));
  menu_utils_.Pause();
}

void MainMenu::manageDaemon() {
  for (;;) {
    menu_utils_.ClearScreen();
    // Asking for the status also removes a stale or corrupt PID file.
    utils::WriteStdout(daemonMenuScreen(daemon::Daemon().Status()));
    switch (menu_utils_.GetUserInput(1, 4)) {
      case 1:
        if (Status s = daemon::Daemon().Start(); !s) {
          menu_utils_.DisplayError(s.error().message());
        } else {
          menu_utils_.DisplaySuccess("后台服务已启动");
        }
        break;
      case 2:
        if (Status s = daemon::Daemon().Stop(); !s) {
          menu_utils_.DisplayError(s.error().message());
        } else {
          menu_utils_.DisplaySuccess("后台服务已停止");
        }
        break;
      case 3:
        if (Status s = daemon::Daemon().Restart(); !s) {
          menu_utils_.DisplayError(s.error().message());
        } else {
          menu_utils_.DisplaySuccess("后台服务已重启");
        }
        break;
      default:
        return;
    }
  }
}

void MainMenu::manageSystemService() {
  menu_utils_.ClearScreen();
  ServiceMenu service_menu(menu_utils_.reader());
  if (Status s = service_menu.Show(); !s) {
    menu_utils_.DisplayError(fmt::format("服务管理出错: {}", s.error().message()));
  }
}

void MainMenu::manageConfig() {
  // The callback has nothing to do: when Show returns, the main loop goes on by itself.
  ConfigMenu config_menu(
      cfg_, [] {}, menu_utils_);
  config_menu.Show();
}

}  // namespace tarnwick::menu
