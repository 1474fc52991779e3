// The management panel's main menu: the connection status, a one-off index refresh, the
// background-worker sub-menu, and the ways into the service and configuration menus.
//
// The menu works on the configuration record it is given (owned by the caller, which must keep it
// alive), so a change saved in the configuration menu shows at once in the status lines and in
// the next refresh. Every screen is recomputed when it is drawn; nothing else is kept.
//
// Thread safety: none; the panel runs on one thread and blocks on standard input.
#pragma once

#include "config/config.h"
#include "menu/menu_utils.h"

namespace tarnwick::menu {

class MainMenu {
 public:
  explicit MainMenu(config::Config& cfg, MenuUtils menu_utils = MenuUtils())
      : cfg_(cfg), menu_utils_(menu_utils) {}

  // Runs the panel until the user leaves it (option 5, or the end of standard input).
  void Show();

 private:
  void showMenuOptions();
  void executeIndexGeneration();
  void manageDaemon();
  void manageSystemService();
  void manageConfig();

  config::Config& cfg_;
  MenuUtils menu_utils_;
};

// The main menu over `cfg`, reading the shared reader over standard input.
inline MainMenu NewMainMenu(config::Config& cfg) { return MainMenu(cfg); }

}  // namespace tarnwick::menu
