/*
 * Builds each screen as one string from fixed text and the values passed in, and prints nothing
 * itself. The main and configuration menus join a status half and an options half, while the
 * daemon and service menus are filled from a single template. Values that may be empty or secret
 * go through the helpers of status.h in the configuration screens, and the question and saved
 * texts choose their wording by whether the new value is empty. The option numbers here are plain
 * text, so they have to agree with the code that reads the answer, as in ServiceMenu::Show.
 */
#include "menu/screens.h"

#include <fmt/format.h>

#include "menu/menu_utils.h"
#include "menu/status.h"
#include "utils/format.h"

namespace tarnwick::menu {

std::string mainMenuStatus(const MainStatus& status) {
  // The placeholders are numbered so that one kSeparator argument serves both rules. fmt does not
  // let numbered and automatic placeholders mix, so a value added here needs its own number.
  return fmt::format(
      "🚀 Tarnwick v1.0 - 管理面板\n"
      "{0}\n"
      "系统状态 : {1}\n"
      "Web 服务 : {2}\n"
      "索引目录 : {3}\n"
      "{0}\n",
      kSeparator, status.connection, status.web_address,
      status.prefix.empty() ? "根目录" : status.prefix);
}

std::string mainMenuOptions() {
  return "请选择操作:\n"
         "  1. 刷新索引\n"
         "  2. 后台服务 (Daemon)\n"
         "  3. 系统守护 (Server)\n"
         "  4. 配置管理\n"
         "  5. 退出管理\n"
         "请输入选项 [1-5]: ";
}

std::string mainMenuScreen(const MainStatus& status) {
  return mainMenuStatus(status) + mainMenuOptions();
}

std::string daemonMenuScreen(std::string_view daemon_status) {
  return fmt::format(
      "后台服务管理\n"
      "{0}\n"
      "当前状态: {1}\n"
      "{0}\n"
      "请选择操作:\n"
      "  1. 启动后台服务\n"
      "  2. 停止后台服务\n"
      "  3. 重启后台服务\n"
      "  4. 返回主菜单\n"
      "请输入选项 [1-4]: ",
      kSeparator, daemon_status);
}

std::string configMenuStatus(const config::Config& cfg) {
  // No line feed stands between {1} and {0}, because the summary already ends in one.
  return fmt::format("配置管理\n{0}\n{1}{0}\n", kSeparator, configSummaryText(cfg));
}

std::string configMenuOptions() {
  return "请选择操作:\n"
         "  1. 修改文件前缀\n"
         "  2. 修改访问域名\n"
         "  3. 查看完整配置\n"
         "  4. 返回主菜单\n"
         "请输入选项 [1-4]: ";
}

std::string configMenuScreen(const config::Config& cfg) {
  return configMenuStatus(cfg) + configMenuOptions();
}

std::string fullConfigText(const config::Config& cfg) {
  // Numbers 1 to 10 follow the argument order, so an argument put in the middle shifts all later
  // ones. The last two are fixed names, not values of cfg.
  return fmt::format(
      "完整配置信息\n"
      "{0}\n"
      "🔑 腾讯云访问凭证:\n"
      "   SecretId: {1}\n"
      "   SecretKey: {2}\n"
      "\n🪣 COS存储桶配置:\n"
      "   存储桶名称: {3}\n"
      "   所在区域: {4}\n"
      "\n📁 文件过滤配置:\n"
      "   文件前缀: {5}\n"
      "\n🌐 自定义域名配置:\n"
      "   自定义域名: {6}\n"
      "\n🌐 Web 服务配置:\n"
      "   监听地址: {7}\n"
      "   浏览地址: {8}\n"
      "\n{0}\n"
      "📁 配置文件位置: {9}/{10}\n",
      kSeparator, maskSecret(cfg.SecretId), maskSecret(cfg.SecretKey), cfg.Bucket, cfg.Region,
      getPrefixStatus(cfg.Prefix), getDomainStatus(cfg.CustomDomain), cfg.WebServer.Address,
      utils::FormatWebAddress(cfg.WebServer.Address), "app_config", "config.toml");
}

std::string serviceMenuScreen(std::string_view platform_block, std::string_view status_block) {
  // A block that brings its own final line feed gets a second one here, which leaves an empty line
  // before the next rule.
  return fmt::format(
      "系统守护管理\n"
      "{0}\n"
      "{1}\n"
      "{0}\n"
      "当前状态:\n"
      "{2}\n"
      "{0}\n"
      "请选择操作:\n"
      "  1. 启用自启守护\n"
      "  2. 禁用自启守护\n"
      "  3. 返回主菜单\n"
      "请输入选项 [1-3]: ",
      kSeparator, platform_block, status_block);
}

std::string prefixPromptText(std::string_view current_prefix) {
  return fmt::format(
      "\n📂 修改文件前缀\n"
      "{0}\n"
      "当前文件前缀: {1}\n"
      "💡 文件前缀用于过滤特定目录下的文件，留空表示扫描根目录\n"
      "{0}\n"
      "请输入新的文件前缀 (留空则扫描根目录):\n"
      "格式示例: documents/, images/2023/\n"
      "新前缀: ",
      kSeparator, getPrefixStatus(current_prefix));
}

std::string prefixQuestion(std::string_view prefix) {
  // This question ends in a line feed, so its answer is typed on the next line; the other form
  // leaves the cursor right behind the question.
  if (prefix.empty()) return "⚠️ 确认要清除文件前缀，扫描根目录？ (y/n): \n";
  return fmt::format("⚠️ 确认将文件前缀修改为: {} ？ (y/n): ", prefix);
}

std::string prefixSavedText(std::string_view prefix) {
  if (prefix.empty()) return "✅ 文件前缀已清除\n💡 将扫描存储桶根目录下的所有文件\n";
  return fmt::format("✅ 文件前缀已更新为: {}\n💡 将只扫描此前缀下的文件生成索引\n", prefix);
}

std::string domainPromptText(std::string_view current_domain) {
  // Both forms are two lines ending in a line feed, which is why {1} has none after it below. The
  // text goes in as an argument, so braces in a domain are not read as placeholders.
  std::string current =
      current_domain.empty()
          ? std::string("🌐 当前未配置自定义域名\n💡 将使用腾讯云COS默认域名访问文件\n")
          : fmt::format("🌐 当前自定义域名: {}\n💡 使用自定义域名可以提供更好的访问体验\n",
                        current_domain);
  return fmt::format(
      "🌐 修改访问域名配置\n"
      "{0}\n"
      "{1}"
      "{0}\n"
      "请输入新的自定义域名 (留空则清除自定义域名):\n"
      "格式示例: https://cdn.example.com\n"
      "新域名: ",
      kSeparator, current);
}

std::string domainQuestion(std::string_view domain) {
  // An empty domain means removal, so it gets its own wording instead of a gap in the sentence.
  if (domain.empty())
    return "⚠️ 确认要清除自定义域名，使用COS默认域名？ (y/n): \n";
  return fmt::format("⚠️ 确认将自定义域名修改为: {} ？ (y/n): ", domain);
}

std::string domainSavedText(std::string_view domain) {
  if (domain.empty()) return "✅ 自定义域名已清除\n💡 将使用腾讯云COS默认域名访问文件\n";
  return fmt::format("✅ 自定义域名已更新为: {}\n💡 新域名将在下次生成索引时生效\n", domain);
}

}  // namespace tarnwick::menu
