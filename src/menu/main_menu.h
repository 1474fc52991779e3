// The management panel's main menu.
#pragma once

#include "config/config.h"

namespace tarnwick::menu {

// The panel over one configuration record, which it may change and save.
class MainMenu {
 public:
  explicit MainMenu(config::Config& cfg) : cfg_(cfg) {}
  // Runs the panel until the user leaves it. The panel's screens are not built yet, so it returns
  // at once without printing anything.
  void Show();

 private:
  config::Config& cfg_;
};

inline MainMenu NewMainMenu(config::Config& cfg) { return MainMenu(cfg); }

}  // namespace tarnwick::menu
