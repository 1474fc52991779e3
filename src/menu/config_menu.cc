/*
 * Each round draws the menu afresh from the shared record and hands the choice to one action. Both
 * editors go the same way: prompt, read one trimmed line, ask, and write through saveField only
 * after a yes. Every path through an action pauses before it returns, because the next round
 * clears the screen and would wipe its message.
 */
#include "menu/config_menu.h"

#include "config/loader.h"
#include "config/validator.h"
#include "menu/screens.h"
#include "menu/status.h"
#include "utils/console.h"
#include "utils/trim.h"

namespace tarnwick::menu {

void ConfigMenu::Show() {
  for (;;) {
    menu_utils_.ClearScreen();
    utils::WriteStdout(configMenuStatus(cfg_));
    showMenuOptions();
    switch (menu_utils_.GetUserInput(1, 4)) {
      case 1:
        modifyIndexConfig();
        break;
      case 2:
        modifyDomainConfig();
        break;
      case 3:
        showFullConfig();
        break;
      // Option 4, which GetUserInput also returns when input ends, so closed input leaves the loop
      // instead of redrawing forever.
      default:
        utils::Print("🔙 返回主菜单\n");
        if (on_return_) on_return_();
        return;
    }
  }
}

void ConfigMenu::showMenuOptions() { utils::WriteStdout(configMenuOptions()); }

void ConfigMenu::modifyIndexConfig() { modifyPrefix(); }

std::string ConfigMenu::readValue() {
  // Looks only at the text, not at how the read ended; turning down an ended input is left to
  // confirmed().
  return std::string(utils::TrimSpace(menu_utils_.reader().ReadLine().text));
}

bool ConfigMenu::confirmed() {
  LineResult answer = menu_utils_.reader().ReadLine();
  // A last line without a line feed is the end of input, which never confirms.
  if (answer.ok() && isConfirmation(answer.text)) return true;
  utils::Print("❌ 操作已取消\n");
  menu_utils_.Pause();
  return false;
}

bool ConfigMenu::saveField(std::string config::Config::*field, const std::string& value) {
  // SaveConfig takes the whole record, so the new value has to be in place before the call and the
  // old one kept for a failure.
  std::string old = cfg_.*field;
  cfg_.*field = value;
  if (Status saved = config::SaveConfig(cfg_); !saved) {
    utils::Print("❌ 保存配置失败: {}\n", saved.error().message());
    cfg_.*field = std::move(old);
    menu_utils_.Pause();
    return false;
  }
  return true;
}

void ConfigMenu::modifyPrefix() {
  utils::WriteStdout(prefixPromptText(cfg_.Prefix));
  std::string prefix = readValue();
  utils::WriteStdout(prefixQuestion(prefix));
  if (!confirmed()) return;
  if (!saveField(&config::Config::Prefix, prefix)) return;
  utils::WriteStdout(prefixSavedText(prefix));
  menu_utils_.Pause();
}

void ConfigMenu::modifyDomainConfig() {
  utils::WriteStdout(domainPromptText(cfg_.CustomDomain));
  std::string domain = readValue();
  // An empty line skips both checks and, once confirmed, is saved as an empty domain.
  if (!domain.empty()) {
    // Tested before the general rule so that "example.com" gets the message about the missing
    // scheme.
    if (!domain.starts_with("http://") && !domain.starts_with("https://")) {
      utils::Print("❌ 域名必须以 http:// 或 https:// 开头\n");
      menu_utils_.Pause();
      return;
    }
    // The same rule the file must pass when it is loaded: a domain saved without it would keep
    // every later start (the panel's included) from loading the configuration.
    if (!config::IsValidDomain(domain)) {
      utils::Print("❌ 配置错误: CustomDomain 格式无效\n");
      menu_utils_.Pause();
      return;
    }
  }
  utils::WriteStdout(domainQuestion(domain));
  if (!confirmed()) return;
  if (!saveField(&config::Config::CustomDomain, domain)) return;
  utils::WriteStdout(domainSavedText(domain));
  menu_utils_.Pause();
}

void ConfigMenu::showFullConfig() {
  utils::WriteStdout(fullConfigText(cfg_));
  menu_utils_.Pause();
}

}  // namespace tarnwick::menu
