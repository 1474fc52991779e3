// The management panel as a user drives it: the built binary started without arguments in a fresh
// working directory whose configuration lists the local COS emulator, its standard input a pipe
// that carries the typed lines and then closes. A stand-in `clear` prints "<CLEAR>" where the
// screen would be cleared; a stand-in `systemctl` keeps the service's state in files.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/cos_emulator.h"
#include "support/process.h"
#include "support/stand_ins.h"
#include "support/temp_dir.h"

namespace tarnwick {
namespace {

using testing::CosEmulator;
using testing::EmulatorObject;
using testing::ProcessOptions;
using testing::RunProgram;
using testing::RunResult;
using testing::StandIns;
using testing::TempDir;

const std::vector<EmulatorObject> kObjects = {
    {"docs/guide.pdf", 2048}, {"docs/api/v1.html", 10}, {"photos/a.jpg", 1536}, {"readme.txt", 1}};

const std::string kRule(60, '=');

// systemd as seen through systemctl: "active" and "enabled" are files in the stand-in directory.
const char* const kSystemctl = R"SH(
[ "$1" = "--user" ] && shift
case "$1" in
  --version) echo "systemd 252 (252.22-1)" ;;
  start) touch "$STANDIN_DIR/active" ;;
  stop) rm -f "$STANDIN_DIR/active" ;;
  enable) touch "$STANDIN_DIR/enabled" ;;
  disable) rm -f "$STANDIN_DIR/enabled" ;;
  is-active) if [ -f "$STANDIN_DIR/active" ]; then echo active; else echo inactive; exit 3; fi ;;
  is-enabled) if [ -f "$STANDIN_DIR/enabled" ]; then echo enabled; else echo disabled; exit 1; fi ;;
  status)
    if [ -f "$STANDIN_DIR/active" ]; then echo "   Active: active (running)"
    else echo "   Active: inactive (dead)"; exit 3; fi ;;
  show)
    if [ "$3" = "--property=MainPID" ] || [ "$2" = "--property=MainPID" ]; then echo "MainPID=0"
    else echo "ActiveEnterTimestamp="; fi ;;
esac
exit 0
)SH";

std::string mainScreen(const std::string& status, const std::string& address,
                       const std::string& prefix = "根目录") {
  return "<CLEAR>🚀 Tarnwick v1.0 - 管理面板\n" + kRule + "\n系统状态 : " + status +
         "\nWeb 服务 : " + address + "\n索引目录 : " + prefix + "\n" + kRule +
         "\n请选择操作:\n  1. 刷新索引\n  2. 后台服务 (Daemon)\n  3. 系统守护 (Server)\n"
         "  4. 配置管理\n  5. 退出管理\n请输入选项 [1-5]: ";
}

std::string daemonScreen(const std::string& status) {
  return "<CLEAR>后台服务管理\n" + kRule + "\n当前状态: " + status + "\n" + kRule +
         "\n请选择操作:\n  1. 启动后台服务\n  2. 停止后台服务\n  3. 重启后台服务\n"
         "  4. 返回主菜单\n请输入选项 [1-4]: ";
}

const char* const kLeave = "❌ 输入读取错误: EOF\n👋 退出管理面板\n";

// The log lines that the panel and index loggers also print on the console; what is left is what
// the menus printed.
std::string withoutLogLines(const std::string& text) {
  static const std::regex kLogLine(
      R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] INFO \[(PANEL|INDEX)\] [^\n]*\n)");
  return std::regex_replace(text, kLogLine, "");
}

size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class PanelTest : public ::testing::Test {
 protected:
  PanelTest() : stand_ins_(tools_.str()), port_(testing::FreePort()) {}

  void SetUp() override {
    // A per-user systemd directory in our HOME: the service goes there, never into /etc.
    std::filesystem::create_directories(dir_.path() / ".config/systemd/user");
    stand_ins_.Add("clear", "printf '<CLEAR>'");
    stand_ins_.Add("systemctl", kSystemctl);
    WriteConfig(emulator_.Config());
  }

  // Any background worker that a test left running.
  void TearDown() override {
    std::string pid = dir_.ReadFile("logs/daemon.pid");
    if (!pid.empty() && std::stoi(pid) > 1) ::kill(std::stoi(pid), SIGKILL);
  }

  void WriteConfig(const config::Config& cfg) {
    std::string text = fmt::format(
        "SecretId = \"{}\"\nSecretKey = \"{}\"\nBucket = \"{}\"\nRegion = \"{}\"\n"
        "Prefix = \"{}\"\nCustomDomain = \"{}\"\nEndpoint = \"{}\"\n\n[webserver]\n"
        "  address = \"127.0.0.1:{}\"\n",
        cfg.SecretId, cfg.SecretKey, cfg.Bucket, cfg.Region, cfg.Prefix, cfg.CustomDomain,
        cfg.Endpoint, port_);
    dir_.WriteFile("app_config/config.toml", text);
  }

  ProcessOptions Options(const std::string& input) const {
    ProcessOptions options;
    options.cwd = dir_.str();
    options.env = stand_ins_.Env();
    options.env["HOME"] = dir_.str();
    options.env["TMPDIR"] = dir_.str();
    options.env["USER"] = "tester";
    options.stdin_text = input;
    return options;
  }

  // Runs the panel to its end over `input`; returns what the menus printed: the output without
  // the logger's lines, of which the first is the panel's start.
  std::string Panel(const std::string& input) {
    return Check(RunProgram({TARNWICK_BIN}, Options(input)));
  }

  static std::string Check(const RunResult& r) {
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex(R"(^\[[^\n]*\] INFO \[PANEL\] [^\n]* 启动管理面板\n<CLEAR>)")))
        << r.out;
    return withoutLogLines(r.out);
  }

  std::string Address() const { return fmt::format("http://127.0.0.1:{}", port_); }
  std::string WorkerPid() const { return dir_.ReadFile("logs/daemon.pid"); }

  TempDir dir_;
  TempDir tools_;
  StandIns stand_ins_;
  CosEmulator emulator_{kObjects};
  int port_;
};

TEST_F(PanelTest, MainMenuAnswersBadChoicesAndLeavesAtEndOfInput) {
  std::string out = Panel("\n7\nabc\n");
  EXPECT_EQ(out, mainScreen("COS连接正常", Address()) +
                     "❌ 输入不能为空，请重新选择\n"
                     "❌ 输入错误，请输入 1-5 之间的数字\n"
                     "❌ 输入错误，请输入 1-5 之间的数字\n" +
                     kLeave);
  EXPECT_NE(dir_.ReadFile("logs/panel.log").find("启动管理面板"), std::string::npos);

  EXPECT_EQ(Panel("5\nignored\n"), mainScreen("COS连接正常", Address()) + "👋 退出管理面板\n");
  // A last choice without a line feed is the end of input.
  EXPECT_EQ(Panel("1"), mainScreen("COS连接正常", Address()) + kLeave);
}

// The connection check lists the whole bucket within 3 seconds, whatever the prefix.
TEST_F(PanelTest, ConnectionStatus) {
  config::Config cfg = emulator_.Config("WrongSecretKey0000000000");
  WriteConfig(cfg);
  EXPECT_EQ(Panel(""), mainScreen("连接异常", Address()) + kLeave);

  cfg = emulator_.Config();
  cfg.Prefix = "nothing-here/";
  WriteConfig(cfg);
  EXPECT_EQ(Panel(""), mainScreen("COS连接正常", Address(), "nothing-here/") + kLeave);

  // An endpoint with a path is refused when the file is loaded, before any menu.
  cfg.Prefix = "";
  cfg.Endpoint = emulator_.Endpoint() + "/base";
  WriteConfig(cfg);
  RunResult refused = RunProgram({TARNWICK_BIN}, Options("1\n\n"));
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.out.find("❌ 配置加载失败: 配置错误: Endpoint 格式无效\n"), std::string::npos)
      << refused.out;
  EXPECT_EQ(refused.out.find("正在刷新索引数据"), std::string::npos) << refused.out;

  // A bucket that cannot be listed within 3 seconds: each page takes 20.
  CosEmulator slow(kObjects, {"--page-delay-ms", "20000"});
  WriteConfig(slow.Config());
  EXPECT_EQ(Panel(""), mainScreen("连接异常", Address()) + kLeave);
}

TEST_F(PanelTest, OneOffRefresh) {
  std::string out = Panel("1\n\n");
  EXPECT_EQ(out, mainScreen("COS连接正常", Address()) +
                     "🔄 正在刷新索引数据...\n✅ 索引刷新完成！\n🌐 Web 服务地址: " + Address() +
                     "\n\n按回车键继续..." + mainScreen("COS连接正常", Address()) + kLeave);
  EXPECT_NE(dir_.ReadFile("logs/index.log").find("INFO [INDEX]"), std::string::npos);
  // Connection check, refresh, connection check.
  EXPECT_EQ(emulator_.ListingRequests(), 3);

  // The refresh's own listing fails: the second listing request answers 404.
  CosEmulator failing(kObjects, {"--fail-page", "2", "--fail-status", "404"});
  WriteConfig(failing.Config());
  out = Panel("1\n");
  EXPECT_NE(out.find("🔄 正在刷新索引数据...\n❌ 刷新索引失败: 列出文件失败: "), std::string::npos)
      << out;
  // End of input at the pause: back to the main menu, which ends.
  EXPECT_TRUE(out.ends_with("\n\n按回车键继续..." + mainScreen("COS连接正常", Address()) + kLeave))
      << out;
}

// Every way into the sub-menus, and end of input inside each of them unwinding the panel.
TEST_F(PanelTest, NavigationAndEndOfInputAtEachLevel) {
  std::string out = Panel("2abc\n");
  EXPECT_EQ(out, mainScreen("COS连接正常", Address()) + daemonScreen("🔴 未运行") +
                     "❌ 输入读取错误: EOF\n" + mainScreen("COS连接正常", Address()) + kLeave);

  out = Panel(" 4 \n");
  EXPECT_NE(out.find("<CLEAR>配置管理\n" + kRule + "\n配置摘要:\nCOS凭证: AKID***0000 (已配置)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("请输入选项 [1-4]: ❌ 输入读取错误: EOF\n🔙 返回主菜单\n" +
                     mainScreen("COS连接正常", Address()) + kLeave),
            std::string::npos)
      << out;

  out = Panel("+3\n");
  EXPECT_NE(out.find("<CLEAR><CLEAR>系统守护管理\n" + kRule + "\n"), std::string::npos) << out;
  EXPECT_TRUE(
      out.ends_with("请输入选项 [1-3]: ❌ 服务管理出错: 读取用户输入失败\n\n按回车键继续..." +
                    mainScreen("COS连接正常", Address()) + kLeave))
      << out;

  // Bad choices inside the sub-menus, then their back options.
  out = Panel("2\n\n9\n4\n4\n0\n4\n5\n");
  EXPECT_EQ(count(out, "❌ 输入不能为空，请重新选择\n"), 1u);
  EXPECT_EQ(count(out, "❌ 输入错误，请输入 1-4 之间的数字\n"), 2u);
  EXPECT_EQ(count(out, "🔙 返回主菜单\n"), 1u);
  EXPECT_TRUE(out.ends_with(mainScreen("COS连接正常", Address()) + "👋 退出管理面板\n")) << out;
}

TEST_F(PanelTest, BackgroundWorkerSubMenu) {
  std::string out = Panel("2\n1\n\n1\n\n4\n5\n");
  std::string pid = WorkerPid();
  ASSERT_FALSE(pid.empty()) << out;
  EXPECT_EQ(out, mainScreen("COS连接正常", Address()) + daemonScreen("🔴 未运行") +
                     "✅ 后台服务已启动\n\n按回车键继续..." +
                     daemonScreen("🟢 运行中 (PID " + pid + ")") +
                     "❌ 后台服务已在运行，无需重复启动\n\n按回车键继续..." +
                     daemonScreen("🟢 运行中 (PID " + pid + ")") +
                     mainScreen("COS连接正常", Address()) + "👋 退出管理面板\n");
  // The worker outlives the panel and serves.
  EXPECT_TRUE(testing::WaitForPort(port_)) << dir_.ReadFile("logs/daemon.log");

  out = Panel("2\n3\n\n2\n\n2\n\n4\n5\n");
  EXPECT_NE(out.find("✅ 后台服务已重启\n"), std::string::npos) << out;
  EXPECT_NE(out.find("✅ 后台服务已停止\n\n按回车键继续..." + daemonScreen("🔴 未运行") +
                     "❌ 后台服务未运行\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(WorkerPid(), "");
}

TEST_F(PanelTest, EditsPrefixAndDomainAndSavesThem) {
  std::string out = Panel("4\n1\n documents \ny\n\n2\nhttps://cdn.example.com/\ny\n\n4\n5\n");
  EXPECT_NE(out.find("✅ 文件前缀已更新为: documents\n"), std::string::npos) << out;
  EXPECT_NE(out.find("✅ 自定义域名已更新为: https://cdn.example.com/\n"), std::string::npos);
  EXPECT_NE(out.find("索引目录: documents\n自定义域名: https://cdn.example.com/\n"),
            std::string::npos);
  EXPECT_TRUE(out.ends_with("🔙 返回主菜单\n" + mainScreen("COS连接正常", Address(), "documents") +
                            "👋 退出管理面板\n"))
      << out;
  std::string file = dir_.ReadFile("app_config/config.toml");
  EXPECT_NE(file.find("Prefix = \"documents\"\n"), std::string::npos) << file;
  EXPECT_NE(file.find("CustomDomain = \"https://cdn.example.com/\"\n"), std::string::npos);
  EXPECT_NE(file.find("Endpoint = \"" + emulator_.Endpoint() + "\"\n"), std::string::npos);

  // Refused domains and a cancelled change leave the file alone.
  out =
      Panel("4\n2\nHTTPS://x.example.com\n\n2\nhttps://Bad.example.com\n\n1\nother\nyes\n\n4\n5\n");
  EXPECT_NE(out.find("新域名: ❌ 域名必须以 http:// 或 https:// 开头\n"), std::string::npos);
  EXPECT_NE(out.find("新域名: ❌ 配置错误: CustomDomain 格式无效\n"), std::string::npos);
  EXPECT_NE(
      out.find("⚠️ 确认将文件前缀修改为: other ？ (y/n): ❌ 操作已取消\n"),
      std::string::npos);
  EXPECT_EQ(dir_.ReadFile("app_config/config.toml"), file);

  out = Panel("4\n1\n\ny\n\n2\n\nY\n\n4\n5\n");
  EXPECT_NE(out.find("✅ 文件前缀已清除\n💡 将扫描存储桶根目录下的所有文件\n"), std::string::npos);
  EXPECT_NE(out.find("✅ 自定义域名已清除\n💡 将使用腾讯云COS默认域名访问文件\n"), std::string::npos);
  file = dir_.ReadFile("app_config/config.toml");
  EXPECT_NE(file.find("Prefix = \"\"\n"), std::string::npos) << file;
  EXPECT_NE(file.find("CustomDomain = \"\"\n"), std::string::npos) << file;
  EXPECT_TRUE(out.ends_with(mainScreen("COS连接正常", Address()) + "👋 退出管理面板\n"));
}

// A file that cannot be written: the panel runs with a file-size limit of 0 (so even root cannot
// write the new file; a read-only directory would not stop root), and SIGXFSZ ignored so the
// write fails with EFBIG instead of ending the process.
TEST_F(PanelTest, FailedSaveKeepsTheOldValues) {
  const std::string before = dir_.ReadFile("app_config/config.toml");
  ProcessOptions options = Options("4\n1\nnew/\ny\n\n2\nhttps://new.example.com\ny\n\n4\n5\n");
  RunResult r = RunProgram(
      {"/bin/bash", "-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\"", TARNWICK_BIN}, options);
  r.out = Check(r);
  EXPECT_EQ(count(r.out, "❌ 保存配置失败: 写入配置文件失败: "), 2u) << r.out;
  EXPECT_EQ(count(r.out, "File too large\n\n按回车键继续..."), 2u) << r.out;
  EXPECT_EQ(r.out.find("✅"), std::string::npos);
  EXPECT_TRUE(
      r.out.ends_with("🔙 返回主菜单\n" + mainScreen("COS连接正常", Address()) + "👋 退出管理面板\n"))
      << r.out;
  EXPECT_EQ(dir_.ReadFile("app_config/config.toml"), before);
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "app_config")) {
    EXPECT_EQ(entry.path().filename(), "config.toml") << "left behind: " << entry.path();
  }
}

TEST_F(PanelTest, ServiceMenuSwitchesAndHandsOver) {
  // A worker runs; switching the service on stops it first.
  std::string out = Panel("2\n1\n\n4\n3\n 1 \n\n3\n5\n");
  EXPECT_NE(out.find("✅ 后台服务已启动\n"), std::string::npos) << out;
  EXPECT_NE(out.find("✅ 系统守护已启用\n按回车键继续...<CLEAR>系统守护管理\n"), std::string::npos)
      << out;
  EXPECT_EQ(WorkerPid(), "");
  const std::string unit = dir_.str() + "/.config/systemd/user/com.company.tarnwick.service";
  EXPECT_TRUE(std::filesystem::exists(unit)) << out;
  std::vector<std::string> calls = stand_ins_.Calls("systemctl");
  EXPECT_NE(std::find(calls.begin(), calls.end(), "systemctl --user enable com.company.tarnwick"),
            calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "systemctl --user start com.company.tarnwick"),
            calls.end());

  // While the service runs the worker is refused; bad choices are answered.
  out = Panel("2\n1\n\n4\n3\n01\n\n\n\n3\n5\n");
  EXPECT_NE(out.find("❌ 检测到系统守护已运行，请先关闭系统守护模式\n\n按回车键继续..."),
            std::string::npos)
      << out;
  EXPECT_EQ(count(out, "❌ 无效选项\n按回车键继续..."), 2u) << out;
  EXPECT_EQ(WorkerPid(), "");

  // Switching off removes the service and starts the worker again.
  stand_ins_.ClearCalls();
  out = Panel("3\n2\n\n3\n5\n");
  EXPECT_NE(out.find("✅ 已切换回后台服务模式\n✅ 系统守护已禁用\n按回车键继续..."),
            std::string::npos)
      << out;
  EXPECT_FALSE(std::filesystem::exists(unit));
  EXPECT_FALSE(WorkerPid().empty());
  calls = stand_ins_.Calls("systemctl");
  for (const char* want : {"systemctl --user stop com.company.tarnwick",
                           "systemctl --user disable com.company.tarnwick"}) {
    EXPECT_NE(std::find(calls.begin(), calls.end(), want), calls.end()) << want;
  }

  // Off again with no service and the worker running: only the warning.
  out = Panel("3\n2\n\n3\n5\n");
  EXPECT_NE(
      out.find(
          "⚠️ 启动后台服务失败: 后台服务已在运行，无需重复启动\n✅ "
          "系统守护已禁用\n"),
      std::string::npos)
      << out;
}

TEST_F(PanelTest, ServiceMenuReadFailures) {
  // A line of 64 KiB with its line feed is too long; it is dropped whole, and the next line
  // answers the error's pause.
  std::string out = Panel("3\n" + std::string(65536, '1') + "\n\n5\n");
  EXPECT_NE(out.find("请输入选项 [1-3]: ❌ 服务管理出错: 读取用户输入失败\n\n按回车键继续..." +
                     mainScreen("COS连接正常", Address()) + "👋 退出管理面板\n"),
            std::string::npos)
      << out.substr(0, 4000);
  // One byte shorter fits, and is an invalid choice.
  out = Panel("3\n" + std::string(65535, '1') + "\n\n3\n5\n");
  EXPECT_NE(out.find("❌ 无效选项\n"), std::string::npos);

  // No service manager on the search path: only the initialisation error.
  ProcessOptions options = Options("3\n\n5\n");
  options.env["PATH"] = stand_ins_.OnlyStandInsPath();
  ::unlink((stand_ins_.BinDir() + "/systemctl").c_str());
  RunResult r = RunProgram({TARNWICK_BIN}, options);
  r.out = Check(r);
  EXPECT_NE(r.out.find(mainScreen("COS连接正常", Address()) +
                       "<CLEAR>❌ 服务管理出错: 初始化服务管理器失败: "),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("系统守护管理"), std::string::npos);
  EXPECT_TRUE(r.out.ends_with(mainScreen("COS连接正常", Address()) + "👋 退出管理面板\n")) << r.out;
}

}  // namespace
}  // namespace tarnwick
