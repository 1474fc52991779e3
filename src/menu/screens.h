// The panel's screens as text: each function turns the few values a screen shows into exactly
// what is printed, so the screens are tested as tables without a terminal. The menus clear the
// terminal, print these texts and read their answers.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "config/config.h"

namespace tarnwick::menu {

// What the main menu shows; each value as displayed.
struct MainStatus {
  std::string connection;   // a checkCosConnection result
  std::string web_address;  // the browse address
  std::string prefix;       // the configured prefix ("" = the whole bucket)
};

// The main menu: its title and status block, then its options ending in the prompt
// "请输入选项 [1-5]: " (no line feed). mainMenuScreen is the two together.
std::string mainMenuStatus(const MainStatus& status);
std::string mainMenuOptions();
std::string mainMenuScreen(const MainStatus& status);
// The background-worker sub-menu for the daemon's status text, ending in its prompt.
std::string daemonMenuScreen(std::string_view daemon_status);
// The configuration menu: its title and summary block, then its options ending in its prompt.
std::string configMenuStatus(const config::Config& cfg);
std::string configMenuOptions();
std::string configMenuScreen(const config::Config& cfg);
// The full configuration with masked credentials, ending with the file's location line.
std::string fullConfigText(const config::Config& cfg);
// The service menu around the platform block and the service status block (each as made by the
// service layer, with their own final line feeds), ending in its prompt.
std::string serviceMenuScreen(std::string_view platform_block, std::string_view status_block);

// The prefix editor's heading and prompt, ending in "新前缀: ".
std::string prefixPromptText(std::string_view current_prefix);
// The question that confirms a new prefix; the empty value asks to clear it.
std::string prefixQuestion(std::string_view prefix);
// The lines after a saved prefix.
std::string prefixSavedText(std::string_view prefix);

// The domain editor's heading and prompt, ending in "新域名: ".
std::string domainPromptText(std::string_view current_domain);
std::string domainQuestion(std::string_view domain);
std::string domainSavedText(std::string_view domain);

}  // namespace tarnwick::menu
