// The configuration menu: edits the key prefix and the custom domain and shows the whole
// configuration with its credentials masked.
//
// Each change is confirmed by the user, put into the shared record and saved to the file at once;
// when saving fails the record gets its old value back, so the record never differs from the file
// because of this menu. Other settings are not changed here.
//
// Thread safety: none; the panel runs on one thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "config/config.h"
#include "menu/menu_utils.h"

namespace tarnwick::menu {

class ConfigMenu {
 public:
  // `cfg` is the caller's record (the main menu's), which must outlive the menu. `on_return` (may
  // be empty) runs when the user leaves the menu.
  ConfigMenu(config::Config& cfg, std::function<void()> on_return,
             MenuUtils menu_utils = MenuUtils())
      : cfg_(cfg), menu_utils_(menu_utils), on_return_(std::move(on_return)) {}

  // Runs until option 4 (or the end of input).
  void Show();

 private:
  void showMenuOptions();
  void modifyIndexConfig();
  void modifyPrefix();
  void modifyDomainConfig();
  void showFullConfig();

  // One trimmed line; at the end of input (or a failing read) what was read before it.
  std::string readValue();
  // Reads the answer to a question just printed; on anything but yes prints the cancellation and
  // pauses.
  bool confirmed();
  // Puts `value` into `field` and saves the record; on failure reports it, restores the field and
  // pauses. True when saved.
  bool saveField(std::string config::Config::*field, const std::string& value);

  config::Config& cfg_;
  MenuUtils menu_utils_;
  std::function<void()> on_return_;
};

inline ConfigMenu NewConfigMenu(config::Config& cfg, std::function<void()> on_return) {
  return ConfigMenu(cfg, std::move(on_return));
}

}  // namespace tarnwick::menu
