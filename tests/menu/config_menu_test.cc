/*
 * Drives the whole configuration menu through scripted input and checks three things together: the
 * text printed, the record in memory and the file on disk. Each test sets up the record, saves it,
 * and passes Run a script whose lines are consumed in turn by the menu choice, the value prompt,
 * the confirmation and the pause. A script must therefore hold one line for each of these reads,
 * or end early on purpose to test the end of input. Saved then loads the file again, so a change
 * that reached only one of the two copies is caught.
 */
#include "menu/config_menu.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "config/loader.h"
#include "menu_test_util.h"
#include "support/fd_capture.h"
#include "support/stand_ins.h"
#include "support/temp_dir.h"

namespace tarnwick::menu {
namespace {

using testing::FdCapture;

// The expected screens depend on these values: the first and last four characters of the secrets
// appear as "AKID***6789" and "secr***6789". Prefix and CustomDomain are left at their defaults,
// which the screens show as not set.
config::Config baseConfig() {
  config::Config c;
  c.SecretId = "AKIDexample0123456789";
  c.SecretKey = "secretkey-0123456789";
  c.Bucket = "photos-1250000000";
  c.Region = "ap-beijing";
  c.WebServer.Address = "127.0.0.1:8888";
  return c;
}

// The configuration menu in a working directory of its own, with its file saved from baseConfig
// and a `clear` that marks where the screen would be cleared.
class ConfigMenuTest : public ::testing::Test {
 protected:
  // The working directory must change before the body runs, because the body and the configuration
  // code use the relative path "app_config".
  ConfigMenuTest() : chdir_(dir_.path()), stand_ins_(dir_.str()) {
    stand_ins_.Add("clear", "printf '<CLEAR>'");
    stand_ins_.ActivateHere();
    // Saving does not create the directory; FailedSaveRestoresTheRecord relies on exactly that.
    std::filesystem::create_directory("app_config");
    EXPECT_TRUE(config::SaveConfig(cfg_).ok());
  }

  // Runs the menu over `input` and returns what it printed.
  std::string Run(const std::string& input) {
    // The pipe and its reader must outlive the menu, which reads through them during Show.
    ScriptedReader in(input);
    int returned = 0;
    ConfigMenu menu(
        cfg_, [&] { ++returned; }, MenuUtils(in.reader));
    FdCapture out(STDOUT_FILENO);
    menu.Show();
    std::string text = out.Release();
    // The callback must run exactly once, whether the menu is left by option 4 or by the end of
    // input. The check comes after Release because gtest prints failures to standard output, where
    // the capture would swallow them.
    EXPECT_EQ(returned, 1);
    return text;
  }

  config::Config Saved() {
    auto loaded = config::LoadConfig();
    EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error().message());
    // A file that fails to load has already failed the test; the default record merely lets the
    // caller's comparisons go on.
    return loaded.ok() ? *loaded : config::Config{};
  }

  // Members are destroyed in reverse order, so the directory is declared first: the working
  // directory is restored before the temporary one goes away.
  testing::TempDir dir_;
  testing::ScopedChdir chdir_;
  testing::StandIns stand_ins_;
  // Initialised before the constructor body, which saves it. The menu changes this very object, so
  // tests can read the result from it after Run.
  config::Config cfg_ = baseConfig();
};

// The confirmation rule: only a line holding "y" or "Y" (blanks around it allowed) says yes.
TEST_F(ConfigMenuTest, ConfirmationRule) {
  const struct {
    const char* answer;
    bool yes;
  } cases[] = {
      {"y\n", true},      {"Y\n", true}, {"  Y \t\n", true}, {"yes\n", false}, {"n\n", false},
      {"Y now\n", false}, {"\n", false}, {"", false},        {"y", false},  // a last line without a
                                                                            // line feed is the end
                                                                            // of input
  };
  for (const auto& c : cases) {
    // Undoes the change of an earlier accepted row, in memory and on disk, so that each row starts
    // without a prefix.
    cfg_.Prefix = "";
    ASSERT_TRUE(config::SaveConfig(cfg_).ok());
    std::string answer = c.answer;
    // After an answer at the end of input nothing follows.
    std::string rest = answer.ends_with('\n') ? "\n4\n" : "";
    // The blanks around the value are trimmed before the question is asked, so " documents " is
    // confirmed and stored as "documents". No slash is added to it.
    std::string out = Run("1\n documents \n" + answer + rest);
    EXPECT_NE(out.find("⚠️ 确认将文件前缀修改为: documents ？ (y/n): "),
              std::string::npos);
    if (c.yes) {
      EXPECT_EQ(cfg_.Prefix, "documents") << c.answer;
      EXPECT_EQ(Saved().Prefix, "documents") << c.answer;
      // The match runs on into the next screen, which proves that the pause used up one line and
      // the menu was drawn again.
      EXPECT_NE(out.find("✅ 文件前缀已更新为: documents\n💡 将只扫描此前缀下的文件生成索引\n"
                         "\n按回车键继续...<CLEAR>配置管理\n"),
                std::string::npos)
          << out;
    } else {
      EXPECT_EQ(cfg_.Prefix, "") << c.answer;
      EXPECT_EQ(Saved().Prefix, "") << c.answer;
      EXPECT_NE(out.find("❌ 操作已取消\n\n按回车键继续..."), std::string::npos) << c.answer;
    }
  }
}

TEST_F(ConfigMenuTest, WholeSessionOutput) {
  // The lines are, in order: option 1, the new prefix, the confirmation, the pause, option 3, the
  // pause. Then the input ends, and the third menu screen must leave by itself.
  std::string out = Run("1\nimages/2023/\ny\n\n3\n\n");
  const std::string rule(60, '=');
  const std::string options =
      "请选择操作:\n  1. 修改文件前缀\n  2. 修改访问域名\n  3. 查看完整配置\n  4. 返回主菜单\n"
      "请输入选项 [1-4]: ";
  // The three menu screens of this session differ only in the prefix line.
  auto screen = [&](const char* prefix) {
    return "<CLEAR>配置管理\n" + rule +
           "\n配置摘要:\nCOS凭证: AKID***6789 (已配置)\n存储桶: photos-1250000000 (ap-beijing)\n"
           "索引目录: " +
           prefix + "\n自定义域名: 未配置 (使用默认COS域名)\nWeb 服务: http://127.0.0.1:8888\n" +
           rule + "\n" + options;
  };
  // Compares the complete output, so any added or missing blank line fails. Input from a pipe is
  // not echoed, which is why each prompt runs straight into the text that follows the answer.
  EXPECT_EQ(
      out,
      screen("未设置 (扫描根目录)") + "\n📂 修改文件前缀\n" + rule +
          "\n当前文件前缀: 未设置 (扫描根目录)\n"
          "💡 文件前缀用于过滤特定目录下的文件，留空表示扫描根目录\n" +
          rule +
          "\n请输入新的文件前缀 (留空则扫描根目录):\n格式示例: documents/, "
          "images/2023/\n新前缀: ⚠️ 确认将文件前缀修改为: images/2023/ ？ (y/n): "
          "✅ 文件前缀已更新为: images/2023/\n💡 将只扫描此前缀下的文件生成索引\n"
          "\n按回车键继续..." +
          screen("images/2023/") + "完整配置信息\n" + rule +
          "\n🔑 腾讯云访问凭证:\n   SecretId: AKID***6789\n   SecretKey: secr***6789\n"
          "\n🪣 COS存储桶配置:\n   存储桶名称: photos-1250000000\n   所在区域: "
          "ap-beijing\n\n📁 文件过滤配置:\n   文件前缀: images/2023/\n"
          "\n🌐 自定义域名配置:\n   自定义域名: 未配置 (使用默认COS域名)\n"
          "\n🌐 Web 服务配置:\n   监听地址: 127.0.0.1:8888\n   浏览地址: "
          "http://127.0.0.1:8888\n\n" +
          rule + "\n📁 配置文件位置: app_config/config.toml\n\n按回车键继续..." +
          screen("images/2023/") + "❌ 输入读取错误: EOF\n🔙 返回主菜单\n");
}

TEST_F(ConfigMenuTest, ClearingThePrefix) {
  cfg_.Prefix = "old/";
  ASSERT_TRUE(config::SaveConfig(cfg_).ok());
  // Blanks only: the clear question, answered on the next line.
  std::string out = Run("1\n   \ny\n\n4\n");
  // The clear question ends with a line feed, unlike the change question, so the result starts on
  // a line of its own.
  EXPECT_NE(
      out.find("新前缀: ⚠️ 确认要清除文件前缀，扫描根目录？ (y/n): \n✅ "
               "文件前缀已清除\n"
               "💡 将扫描存储桶根目录下的所有文件\n"),
      std::string::npos)
      << out;
  EXPECT_EQ(cfg_.Prefix, "");
  EXPECT_EQ(Saved().Prefix, "");
}

TEST_F(ConfigMenuTest, DomainChecks) {
  // A row whose stored value is still the old domain is a refusal. Where the expected text starts
  // with the prompt "新域名: ", it also proves that nothing was printed between the prompt and the
  // error.
  const struct {
    const char* input;
    const char* want_line;  // printed after the prompt
    const char* stored;
  } cases[] = {
      {"https://cdn.example.com/",
       "⚠️ 确认将自定义域名修改为: https://cdn.example.com/ ？ (y/n): "
       "✅ 自定义域名已更新为: https://cdn.example.com/\n"
       "💡 新域名将在下次生成索引时生效\n",
       "https://cdn.example.com/"},
      {"  http://files.example.org  ", "✅ 自定义域名已更新为: http://files.example.org\n",
       "http://files.example.org"},
      {"HTTPS://cdn.example.com", "❌ 域名必须以 http:// 或 https:// 开头\n\n按回车键继续...",
       "https://old.example.com"},
      {"ftp://cdn.example.com", "❌ 域名必须以 http:// 或 https:// 开头\n",
       "https://old.example.com"},
      {"cdn.example.com", "❌ 域名必须以 http:// 或 https:// 开头\n", "https://old.example.com"},
      // Values the file could not be loaded with again are refused before any question.
      {"https://CDN.example.com", "新域名: ❌ 配置错误: CustomDomain 格式无效\n\n按回车键继续...",
       "https://old.example.com"},
      {"https://cdn.example.com:8443", "❌ 配置错误: CustomDomain 格式无效\n",
       "https://old.example.com"},
      {"https://localhost", "❌ 配置错误: CustomDomain 格式无效\n", "https://old.example.com"},
      {"",
       "⚠️ 确认要清除自定义域名，使用COS默认域名？ (y/n): \n✅ "
       "自定义域名已清除\n"
       "💡 将使用腾讯云COS默认域名访问文件\n",
       ""},
  };
  for (const auto& c : cases) {
    cfg_.CustomDomain = "https://old.example.com";
    ASSERT_TRUE(config::SaveConfig(cfg_).ok());
    // One script serves both outcomes. An accepted value uses "y" as the confirmation and the
    // empty line for the pause. A refused one uses "y" for the pause, the empty line is then
    // rejected as a menu choice, and "4" leaves in both cases.
    std::string out = Run(std::string("2\n") + c.input + "\ny\n\n4\n");
    EXPECT_NE(out.find("🌐 当前自定义域名: https://old.example.com\n"), std::string::npos);
    EXPECT_NE(out.find(c.want_line), std::string::npos) << c.input << "\n" << out;
    EXPECT_EQ(cfg_.CustomDomain, c.stored) << c.input;
    EXPECT_EQ(Saved().CustomDomain, c.stored) << c.input;
    // A refused value must never reach the question, so the confirmation mark may not appear
    // anywhere in the output.
    if (std::string(c.stored) == "https://old.example.com") {
      EXPECT_EQ(out.find("(y/n)"), std::string::npos) << c.input;
    }
  }
}

// A value typed at the very end of the input (no line feed) is taken; the confirmation that
// cannot follow counts as no.
TEST_F(ConfigMenuTest, EndOfInputAtTheValuePrompt) {
  std::string out = Run("1\nlast");
  EXPECT_NE(out.find("新前缀: ⚠️ 确认将文件前缀修改为: last ？ (y/n): ❌ "
                     "操作已取消\n"),
            std::string::npos)
      << out;
  // The menu asks for another choice after the cancelled edit, finds the input at its end and
  // returns instead of looping.
  EXPECT_NE(out.find("❌ 输入读取错误: EOF\n🔙 返回主菜单\n"), std::string::npos);
  EXPECT_EQ(cfg_.Prefix, "");
}

// When the file cannot be written the record keeps its old value, so every screen afterwards
// shows what the file holds.
TEST_F(ConfigMenuTest, FailedSaveRestoresTheRecord) {
  cfg_.Prefix = "kept/";
  cfg_.CustomDomain = "https://kept.example.com";
  ASSERT_TRUE(config::SaveConfig(cfg_).ok());
  // Without the directory the temporary file beside config.toml cannot be opened, so both edits
  // below fail while saving, after they were confirmed.
  std::filesystem::remove_all("app_config");
  std::string out = Run("1\nnew/\ny\n\n2\nhttps://new.example.com\ny\n\n");
  // The match stops at the dot, leaving the rest of the temporary file's name open.
  EXPECT_NE(out.find("❌ 保存配置失败: 写入配置文件失败: open app_config/.config.toml."),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("No such file or directory\n\n按回车键继续..."), std::string::npos);
  // Neither of the two edits may report success.
  EXPECT_EQ(out.find("✅"), std::string::npos);
  EXPECT_EQ(cfg_.Prefix, "kept/");
  EXPECT_EQ(cfg_.CustomDomain, "https://kept.example.com");
  EXPECT_NE(out.rfind("索引目录: kept/\n自定义域名: https://kept.example.com\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tarnwick::menu
