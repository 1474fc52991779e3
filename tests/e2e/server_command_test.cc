// `tarnwick --server ...` run as a user runs it, against stand-ins for systemctl and sudo (a
// user-level systemd unit under HOME inside the temporary directory), and its hand-over with the
// background worker: switching the service on stops the worker, uninstalling it starts the worker
// again, and the worker refuses to start while the service runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/command_workspace.h"

namespace tarnwick {
namespace {

using testing::Alive;
using testing::CommandWorkspace;

const std::vector<testing::EmulatorObject> kObjects = {{"readme.txt", 10}};
const std::string kRule(60, '=');

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool called(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

class ServerCommandTest : public ::testing::Test {
 protected:
  CommandWorkspace ws_{kObjects};
};

TEST_F(ServerCommandTest, UsageAndUnknownSubCommands) {
  std::filesystem::remove(ws_.Work() + "/app_config/config.toml");
  EXPECT_EQ(ws_.Run({"--server"}),
            "用法: ./tarnwick --server [start|stop|restart|status|install|uninstall]\n");
  EXPECT_FALSE(ws_.Exists("app_config/config.toml")) << "the usage line loads nothing";
  EXPECT_TRUE(ws_.Tools().Calls().empty()) << "and detects nothing";
  ws_.WriteConfig();
  for (const char* word : {"uninstal", "Uninstall", "remove", ""}) {
    EXPECT_EQ(ws_.Run({"--server", word, "extra"}),
              "未知命令，使用 start|stop|restart|status|install|uninstall\n")
        << word;
  }
}

TEST_F(ServerCommandTest, UnsupportedPlatform) {
  testing::ProcessOptions options = ws_.Options();
  options.env["PATH"] = ws_.Home();  // neither systemctl nor service can be found
  for (const char* word : {"status", "foo"}) {
    testing::RunResult run = testing::RunProgram({TARNWICK_BIN, "--server", word}, options);
    EXPECT_EQ(run.out.rfind("❌ 当前平台不支持系统守护: 当前平台 ", 0), 0u) << run.out;
    EXPECT_TRUE(endsWith(run.out, " 不受支持\n")) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
  }
}

TEST_F(ServerCommandTest, StatusOnAFirstStartWritesTheDefaultConfiguration) {
  std::filesystem::remove(ws_.Work() + "/app_config/config.toml");
  const std::string out = ws_.Run({"--server", "status"});
  EXPECT_TRUE(ws_.Exists("app_config/config.toml"));
  EXPECT_EQ(out.rfind("📊 当前服务状态\n" + kRule +
                          "\n   服务状态: ❌ 未安装\n   运行状态: ⏹️ 已停止\n"
                          "   开机自启: ❌ 未启用\n",
                      0),
            0u)
      << out;
  EXPECT_TRUE(endsWith(out, kRule + "\n\n")) << out;
}

TEST_F(ServerCommandTest, ServiceAndWorkerHandOver) {
  EXPECT_EQ(ws_.Run({"--daemon", "start"}), "✅ 后台服务已启动\n");
  const pid_t worker = ws_.WorkerPid();
  ASSERT_TRUE(ws_.Serves());

  // Switching the service on stops the worker first, installs the unit and starts it.
  std::string out = ws_.Run({"--server", "start"});
  EXPECT_NE(out.find("✅ Linux systemd服务安装成功\n"), std::string::npos) << out;
  EXPECT_TRUE(endsWith(out, "✅ 服务启动成功\n✅ 系统守护已启动\n")) << out;
  EXPECT_FALSE(Alive(worker));
  EXPECT_FALSE(ws_.Exists("logs/daemon.pid"));
  EXPECT_TRUE(std::filesystem::exists(ws_.UnitFile()));
  auto calls = ws_.Tools().Calls("systemctl");
  EXPECT_TRUE(called(calls, "systemctl --user daemon-reload"));
  EXPECT_TRUE(called(calls, "systemctl --user start com.company.tarnwick"));
  EXPECT_TRUE(ws_.Tools().Calls("sudo").empty());

  // While the service runs the worker is refused, by start and restart alike.
  EXPECT_EQ(ws_.Run({"--daemon", "start"}),
            "❌ 启动失败: 检测到系统守护已运行，请先关闭系统守护模式\n");
  EXPECT_EQ(ws_.Run({"--daemon", "restart"}),
            "❌ 重启失败: 检测到系统守护已运行，请先关闭系统守护模式\n");
  EXPECT_FALSE(ws_.Exists("logs/daemon.pid"));

  out = ws_.Run({"--server", "status"});
  EXPECT_NE(out.find("   服务状态: ✅ 已安装\n   运行状态: ✅ 运行中\n"), std::string::npos) << out;
  EXPECT_TRUE(endsWith(out, kRule + "\n\n")) << out;
  EXPECT_TRUE(endsWith(ws_.Run({"--server", "restart"}), "✅ 系统守护已重启\n"));

  // Stopping the service does not bring the worker back; uninstalling it does.
  out = ws_.Run({"--server", "stop"});
  EXPECT_TRUE(endsWith(out, "✅ 服务停止成功\n✅ 系统守护已停止\n")) << out;
  EXPECT_FALSE(ws_.Exists("logs/daemon.pid"));
  out = ws_.Run({"--server", "uninstall"});
  EXPECT_TRUE(endsWith(out, "✅ 系统守护已卸载，准备恢复后台模式\n✅ 已切换回后台服务模式\n")) << out;
  EXPECT_FALSE(std::filesystem::exists(ws_.UnitFile()));
  EXPECT_GT(ws_.WorkerPid(), 0);
  EXPECT_TRUE(ws_.Serves()) << ws_.ReadFile("logs/daemon.log");
  EXPECT_EQ(ws_.Run({"--daemon", "stop"}), "✅ 后台服务已停止\n");
}

TEST_F(ServerCommandTest, InstallStopsTheWorkerAndUninstallNeedsAConfiguration) {
  EXPECT_EQ(ws_.Run({"--daemon", "start"}), "✅ 后台服务已启动\n");
  const pid_t worker = ws_.WorkerPid();
  std::string out = ws_.Run({"--server", "install"});
  EXPECT_TRUE(endsWith(out, "✅ 系统守护已安装\n")) << out;
  EXPECT_FALSE(Alive(worker));
  EXPECT_FALSE(ws_.Exists("logs/daemon.pid"));
  for (const std::string& call : ws_.Tools().Calls("systemctl")) {
    EXPECT_EQ(call.find(" start "), std::string::npos) << "install does not start: " << call;
  }

  // With a configuration that does not load, uninstall removes the service and starts no worker.
  ws_.WriteConfig("short");
  out = ws_.Run({"--server", "uninstall"});
  EXPECT_TRUE(endsWith(out, "✅ Linux systemd服务卸载成功\n   已删除服务文件: " + ws_.UnitFile() +
                                "\n✅ 系统守护已卸载，准备恢复后台模式\n"))
      << out;
  EXPECT_FALSE(ws_.Exists("logs/daemon.pid"));

  // Nothing installed: the failure, and again no worker.
  ws_.WriteConfig();
  EXPECT_EQ(ws_.Run({"--server", "uninstall"}), "❌ 卸载失败: 服务未安装\n");
  EXPECT_FALSE(ws_.Exists("logs/daemon.pid"));
}

}  // namespace
}  // namespace tarnwick
