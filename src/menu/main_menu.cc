#include "menu/main_menu.h"

namespace tarnwick::menu {

void MainMenu::Show() { (void)cfg_; }

}  // namespace tarnwick::menu
