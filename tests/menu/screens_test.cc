/*
 * Pins the exact text of the panel's screens, prompts and messages, which are built as strings
 * from a configuration or status and so can be compared without a terminal. Secrets appear masked,
 * unset values get a wording of their own, and the editor texts come in a set and a cleared
 * variant. The last test covers the connection check where it can answer from the record alone.
 * The interactive menu tests repeat much of this wording, so a changed text has to be changed
 * there as well.
 */
#include "menu/screens.h"

#include <gtest/gtest.h>

#include <string>

#include "menu/status.h"

namespace tarnwick::menu {
namespace {

// The separator line of the screens, sixty characters wide.
const std::string kRule(60, '=');

// A complete record, so that a test can blank or change one field and see the effect of that field
// alone. The wildcard listen address is deliberate: screens must offer a browsable address in its
// place.
config::Config sampleConfig() {
  config::Config c;
  c.SecretId = "AKIDabcdefghijklmnopqrstuvwxyz12";  // 32 bytes
  c.SecretKey = "SKEYabcdefghijklmnopqrstuvwxyz34";
  c.Bucket = "photos-1250000000";
  c.Region = "ap-beijing";
  c.WebServer.Address = "0.0.0.0:9090";
  return c;
}

TEST(MaskSecretTest, Table) {
  // Up to eight bytes nothing is revealed, because four from each end would show the whole secret.
  // From nine on both ends are shown: "123456789" becomes "1234***6789", hiding only the 5. The
  // fixed three stars do not give away the length.
  const struct {
    const char* secret;
    const char* want;
  } cases[] = {
      {"", "未配置"},
      {"a", "***"},
      {"12345678", "***"},
      {"123456789", "1234***6789"},
      {"AKIDabcdefghijklmnopqrstuvwxyz12", "AKID***yz12"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskSecret(c.secret), c.want) << c.secret;
}

TEST(StatusTextTest, PrefixAndDomain) {
  EXPECT_EQ(getPrefixStatus(""), "未设置 (扫描根目录)");
  EXPECT_EQ(getPrefixStatus("docs/"), "docs/");
  EXPECT_EQ(getDomainStatus(""), "未配置 (使用默认COS域名)");
  EXPECT_EQ(getDomainStatus("https://cdn.example.com/"), "https://cdn.example.com/");
}

TEST(ScreensTest, MainMenu) {
  // The main menu says just "根目录" for an empty prefix, shorter than the wording getPrefixStatus
  // gives the other screens. The connection text is passed through as it is.
  const struct {
    MainStatus status;
    const char* prefix_shown;
  } cases[] = {
      {{"COS连接正常", "http://127.0.0.1:8888", ""}, "根目录"},
      {{"连接异常", "http://127.0.0.1:8888", "images/2023/"}, "images/2023/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mainMenuScreen(c.status),
              "🚀 Tarnwick v1.0 - 管理面板\n" + kRule + "\n系统状态 : " + c.status.connection +
                  "\nWeb 服务 : " + c.status.web_address + "\n索引目录 : " + c.prefix_shown + "\n" +
                  kRule +
                  "\n请选择操作:\n  1. 刷新索引\n  2. 后台服务 (Daemon)\n  3. 系统守护 (Server)\n"
                  "  4. 配置管理\n  5. 退出管理\n请输入选项 [1-5]: ")
        << c.prefix_shown;
  }
}

TEST(ScreensTest, DaemonMenu) {
  // The status text is inserted unchanged, icon included; the screen does not interpret it.
  EXPECT_EQ(daemonMenuScreen("🔴 未运行"),
            "后台服务管理\n" + kRule + "\n当前状态: 🔴 未运行\n" + kRule +
                "\n请选择操作:\n  1. 启动后台服务\n  2. 停止后台服务\n  3. 重启后台服务\n"
                "  4. 返回主菜单\n请输入选项 [1-4]: ");
}

TEST(ScreensTest, ConfigMenuAndSummary) {
  config::Config c = sampleConfig();
  const std::string summary =
      "配置摘要:\nCOS凭证: AKID***yz12 (已配置)\n存储桶: photos-1250000000 (ap-beijing)\n"
      "索引目录: 未设置 (扫描根目录)\n自定义域名: 未配置 (使用默认COS域名)\n"
      "Web 服务: http://127.0.0.1:9090\n";
  EXPECT_EQ(configSummaryText(c), summary);
  // The menu embeds the same summary text between two rules, so a change to the summary shows up
  // in both.
  EXPECT_EQ(configMenuScreen(c), "配置管理\n" + kRule + "\n" + summary + kRule +
                                     "\n请选择操作:\n  1. 修改文件前缀\n  2. 修改访问域名\n"
                                     "  3. 查看完整配置\n  4. 返回主菜单\n请输入选项 [1-4]: ");
  c.Prefix = "docs";
  c.CustomDomain = "https://cdn.example.com";
  // Five bytes are too few to reveal any, so the mask is stars alone, yet the credentials still
  // count as configured.
  c.SecretId = "short";
  EXPECT_EQ(configSummaryText(c),
            "配置摘要:\nCOS凭证: *** (已配置)\n存储桶: photos-1250000000 (ap-beijing)\n"
            "索引目录: docs\n自定义域名: https://cdn.example.com\nWeb 服务: "
            "http://127.0.0.1:9090\n");
}

TEST(ScreensTest, FullConfig) {
  config::Config c = sampleConfig();
  // This screen shows both forms of the address: the listen address exactly as configured and the
  // one to open in a browser.
  EXPECT_EQ(
      fullConfigText(c),
      "完整配置信息\n" + kRule +
          "\n🔑 腾讯云访问凭证:\n   SecretId: AKID***yz12\n   SecretKey: SKEY***yz34\n"
          "\n🪣 COS存储桶配置:\n   存储桶名称: photos-1250000000\n   所在区域: "
          "ap-beijing\n"
          "\n📁 文件过滤配置:\n   文件前缀: 未设置 (扫描根目录)\n"
          "\n🌐 自定义域名配置:\n   自定义域名: 未配置 (使用默认COS域名)\n"
          "\n🌐 Web 服务配置:\n   监听地址: 0.0.0.0:9090\n   浏览地址: http://127.0.0.1:9090\n"
          "\n" +
          kRule + "\n📁 配置文件位置: app_config/config.toml\n");
  // An empty secret reads as not configured instead of as stars, so a missing key can be told from
  // a short one.
  c.SecretKey = "";
  c.Prefix = "a/b/";
  c.CustomDomain = "http://x.example.com/";
  std::string text = fullConfigText(c);
  EXPECT_NE(text.find("   SecretKey: 未配置\n"), std::string::npos);
  EXPECT_NE(text.find("   文件前缀: a/b/\n"), std::string::npos);
  EXPECT_NE(text.find("   自定义域名: http://x.example.com/\n"), std::string::npos);
}

TEST(ScreensTest, ServiceMenu) {
  // Both inserted texts already end with a line feed and the screen adds another, which gives the
  // blank line before each rule.
  EXPECT_EQ(serviceMenuScreen("PLATFORM\n", "STATUS\n"),
            "系统守护管理\n" + kRule + "\nPLATFORM\n\n" + kRule + "\n当前状态:\nSTATUS\n\n" +
                kRule +
                "\n请选择操作:\n  1. 启用自启守护\n  2. 禁用自启守护\n  3. 返回主菜单\n"
                "请输入选项 [1-3]: ");
}

TEST(ScreensTest, PrefixEditor) {
  // The prompt ends without a line feed so that the typed value stays on the same line. Unlike the
  // domain prompt, this one starts with an empty line.
  EXPECT_EQ(prefixPromptText(""),
            "\n📂 修改文件前缀\n" + kRule +
                "\n当前文件前缀: 未设置 (扫描根目录)\n"
                "💡 文件前缀用于过滤特定目录下的文件，留空表示扫描根目录\n" +
                kRule +
                "\n请输入新的文件前缀 (留空则扫描根目录):\n格式示例: documents/, images/2023/\n"
                "新前缀: ");
  EXPECT_NE(prefixPromptText("docs/").find("当前文件前缀: docs/\n"), std::string::npos);
  // An empty value selects the clearing variant of both texts. Its question ends with a line feed,
  // while the question for a new value leaves the cursor behind the colon.
  const struct {
    const char* value;
    const char* question;
    const char* saved;
  } cases[] = {
      {"documents", "⚠️ 确认将文件前缀修改为: documents ？ (y/n): ",
       "✅ 文件前缀已更新为: documents\n💡 将只扫描此前缀下的文件生成索引\n"},
      {"", "⚠️ 确认要清除文件前缀，扫描根目录？ (y/n): \n",
       "✅ 文件前缀已清除\n💡 将扫描存储桶根目录下的所有文件\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(prefixQuestion(c.value), c.question) << c.value;
    EXPECT_EQ(prefixSavedText(c.value), c.saved) << c.value;
  }
}

TEST(ScreensTest, DomainEditor) {
  EXPECT_EQ(domainPromptText(""), "🌐 修改访问域名配置\n" + kRule +
                                      "\n🌐 当前未配置自定义域名\n"
                                      "💡 将使用腾讯云COS默认域名访问文件\n" +
                                      kRule +
                                      "\n请输入新的自定义域名 (留空则清除自定义域名):\n"
                                      "格式示例: https://cdn.example.com\n新域名: ");
  // With a domain set, both the status line and the hint below it change; the instructions after
  // the second rule stay the same.
  EXPECT_EQ(domainPromptText("https://a.example.com"),
            "🌐 修改访问域名配置\n" + kRule +
                "\n🌐 当前自定义域名: https://a.example.com\n"
                "💡 使用自定义域名可以提供更好的访问体验\n" +
                kRule +
                "\n请输入新的自定义域名 (留空则清除自定义域名):\n"
                "格式示例: https://cdn.example.com\n新域名: ");
  // The value is shown exactly as given, with its trailing slash, so the user confirms what will
  // be stored.
  const struct {
    const char* value;
    const char* question;
    const char* saved;
  } cases[] = {
      {"https://cdn.example.com/",
       "⚠️ 确认将自定义域名修改为: https://cdn.example.com/ ？ (y/n): ",
       "✅ 自定义域名已更新为: https://cdn.example.com/\n💡 新域名将在下次生成索引时生效\n"},
      {"", "⚠️ 确认要清除自定义域名，使用COS默认域名？ (y/n): \n",
       "✅ 自定义域名已清除\n💡 将使用腾讯云COS默认域名访问文件\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(domainQuestion(c.value), c.question) << c.value;
    EXPECT_EQ(domainSavedText(c.value), c.saved) << c.value;
  }
}

// The outcomes that need no network; the listing outcomes are checked against the emulator.
TEST(CheckCosConnectionTest, IncompleteOrUnusableRecord) {
  // Pointers to members let one loop blank each of the four required fields in turn.
  for (auto field : {&config::Config::SecretId, &config::Config::SecretKey, &config::Config::Bucket,
                     &config::Config::Region}) {
    // A fresh record for each round, so that exactly one field is missing at a time.
    config::Config c = sampleConfig();
    c.*field = "";
    EXPECT_EQ(checkCosConnection(c), "配置不完整");
  }
  config::Config c = sampleConfig();
  // All required fields are filled here, so the answer must be a failed connection and not an
  // incomplete configuration.
  c.Endpoint = "http://127.0.0.1:1/with/a/path";  // no engine can be made from it
  EXPECT_EQ(checkCosConnection(c), "连接失败");
}

}  // namespace
}  // namespace tarnwick::menu
