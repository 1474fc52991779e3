// `tarnwick --daemon start|stop|restart|status` run as a user runs them: the built binary in a
// temporary working directory whose configuration lists the local COS emulator; the background
// worker it starts serves pages on a loopback port. Stand-ins replace systemctl (no system service
// installed). Every test leaves no worker behind (the workspace kills leftovers).
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/command_workspace.h"
#include "support/process.h"

namespace tarnwick {
namespace {

using testing::Alive;
using testing::BackgroundProcess;
using testing::CommandWorkspace;
using testing::Eventually;
using testing::ReadProc;

const std::vector<testing::EmulatorObject> kObjects = {{"readme.txt", 10},
                                                       {"docs/guide.pdf", 2048}};

size_t countOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++count;
  return count;
}

class DaemonCommandTest : public ::testing::Test {
 protected:
  CommandWorkspace ws_{kObjects};
};

TEST_F(DaemonCommandTest, UsageUnknownAndNothingToStop) {
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--daemon"}, "用法: ./tarnwick --daemon [start|stop|restart|status]\n"},
      {{"--daemon", "START"}, "未知命令，使用 start|stop|restart|status\n"},
      {{"--daemon", "begin"}, "未知命令，使用 start|stop|restart|status\n"},
      {{"--daemon", ""}, "未知命令，使用 start|stop|restart|status\n"},
      {{"--daemon", "status", "now"}, "🔴 未运行\n"},
      {{"--daemon", "stop"}, "❌ 停止失败: 后台服务未运行\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ws_.Run(c.args), c.out) << c.args.back();
  EXPECT_TRUE(ws_.Tools().Calls("systemctl").empty()) << "none of these asks for the service";
}

TEST_F(DaemonCommandTest, InvalidConfigurationStartsNothing) {
  ws_.WriteConfig("short");
  for (const char* command : {"start", "restart"}) {
    EXPECT_EQ(ws_.Run({"--daemon", command}), "❌ 配置加载失败: 配置错误: SecretId 长度无效\n")
        << command;
  }
  EXPECT_FALSE(ws_.Exists("logs"));
}

TEST_F(DaemonCommandTest, StartStatusStopRestart) {
  EXPECT_EQ(ws_.Run({"--daemon", "start"}), "✅ 后台服务已启动\n");
  const std::string pid_text = ws_.ReadFile("logs/daemon.pid");
  ASSERT_FALSE(pid_text.empty());
  EXPECT_EQ(pid_text.find_first_not_of("0123456789"), std::string::npos) << pid_text;
  const pid_t first = ws_.WorkerPid();
  ASSERT_TRUE(ws_.Serves()) << ws_.ReadFile("logs/daemon.log");
  // It leads a process group of its own within our session.
  EXPECT_EQ(::getpgid(first), first);
  EXPECT_EQ(::getsid(first), ::getsid(0));
  EXPECT_EQ(ReadProc(first, "cmdline"), std::string(TARNWICK_BIN) + '\0' + "--daemon-run" + '\0');

  const std::string running = fmt::format("🟢 运行中 (PID {})\n", first);
  EXPECT_EQ(ws_.Run({"--daemon", "status"}), running);
  ws_.WriteFile("logs/daemon.pid", fmt::format(" {}\n", first));  // as written by hand
  EXPECT_EQ(ws_.Run({"--daemon", "status"}), running);
  EXPECT_EQ(ws_.Run({"--daemon", "start"}), "❌ 启动失败: 后台服务已在运行，无需重复启动\n");
  EXPECT_EQ(ws_.ReadFile("logs/daemon.pid"), fmt::format(" {}\n", first)) << "left untouched";

  EXPECT_EQ(ws_.Run({"--daemon", "stop"}), "✅ 后台服务已停止\n");
  EXPECT_FALSE(ws_.Exists("logs/daemon.pid"));
  EXPECT_FALSE(Alive(first));
  EXPECT_EQ(ws_.Run({"--daemon", "status"}), "🔴 未运行\n");
  EXPECT_EQ(ws_.Run({"--daemon", "stop"}), "❌ 停止失败: 后台服务未运行\n");

  // A restart with nothing running simply starts a worker; one with a worker replaces it.
  EXPECT_EQ(ws_.Run({"--daemon", "restart"}), "✅ 后台服务已重启\n");
  const pid_t second = ws_.WorkerPid();
  EXPECT_TRUE(ws_.Serves());
  EXPECT_EQ(ws_.Run({"--daemon", "restart"}), "✅ 后台服务已重启\n");
  const pid_t third = ws_.WorkerPid();
  EXPECT_NE(third, second);
  EXPECT_FALSE(Alive(second));
  EXPECT_TRUE(ws_.Serves());
  EXPECT_EQ(ws_.Run({"--daemon", "stop"}), "✅ 后台服务已停止\n");
  EXPECT_FALSE(Alive(third));

  // The three workers wrote into one log, one after the other.
  const std::string log = ws_.ReadFile("logs/daemon.log");
  EXPECT_EQ(countOf(log, "🌐 Web 索引服务已准备就绪: "), 3u) << log;
  struct stat st;
  ASSERT_EQ(::stat((ws_.Work() + "/logs").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Stale (process gone), reused (the id now belongs to another program) and corrupt PID files.
TEST_F(DaemonCommandTest, StaleReusedAndCorruptPidFiles) {
  pid_t gone;
  {
    BackgroundProcess done({"/bin/true"});
    gone = done.pid();
    ASSERT_TRUE(Eventually([&] { return !done.Running(); }));
  }
  BackgroundProcess sleeper({"/bin/sleep", "60"});
  const struct {
    std::string text;
    std::string stop;  // what --daemon stop prints
    bool kept;         // whether stop keeps the file
  } cases[] = {
      {std::to_string(gone), "✅ 后台服务已停止\n", false},
      {std::to_string(sleeper.pid()), "✅ 后台服务已停止\n", false},
      {"abc", "❌ 停止失败: PID 文件损坏: 无效的数字 \"abc\"\n", true},
      {"0", "❌ 停止失败: PID 文件损坏: 无效的进程号 0\n", true},
      {"-1\n", "❌ 停止失败: PID 文件损坏: 无效的进程号 -1\n", true},
  };
  for (const auto& c : cases) {
    ws_.WriteFile("logs/daemon.pid", c.text);
    EXPECT_EQ(ws_.Run({"--daemon", "status"}), "🔴 未运行\n") << c.text;
    EXPECT_FALSE(ws_.Exists("logs/daemon.pid")) << c.text;
    ws_.WriteFile("logs/daemon.pid", c.text);
    EXPECT_EQ(ws_.Run({"--daemon", "stop"}), c.stop) << c.text;
    EXPECT_EQ(ws_.Exists("logs/daemon.pid"), c.kept) << c.text;
  }
  EXPECT_TRUE(sleeper.Running()) << "the program that got the id was not signalled";

  // Start overwrites a corrupt file.
  ws_.WriteFile("logs/daemon.pid", "abc");
  EXPECT_EQ(ws_.Run({"--daemon", "start"}), "✅ 后台服务已启动\n");
  EXPECT_GT(ws_.WorkerPid(), 0);
  EXPECT_EQ(ws_.Run({"--daemon", "stop"}), "✅ 后台服务已停止\n");
}

// A worker that ignores SIGTERM is killed after 5 seconds. The worker is the real program: the
// starting command runs under the name of a wrapper script (argument zero, which the daemon
// resolves to find its own executable), and the wrapper sets SIGTERM to ignored, which stays so
// across its exec of the program.
TEST_F(DaemonCommandTest, WorkerIgnoringTermIsKilledAfterTheTimeOut) {
  ws_.WriteFile("ignore-term",
                fmt::format("#!/bin/bash\ntrap '' TERM\nexec '{}' \"$@\"\n", TARNWICK_BIN));
  ASSERT_EQ(::chmod((ws_.Work() + "/ignore-term").c_str(), 0755), 0);
  EXPECT_EQ(
      ws_.RunArgv({"/bin/bash", "-c", "exec -a ./ignore-term \"$0\" --daemon start", TARNWICK_BIN}),
      "✅ 后台服务已启动\n");
  const pid_t pid = ws_.WorkerPid();
  ASSERT_TRUE(ws_.Serves()) << ws_.ReadFile("logs/daemon.log");
  const std::string status = ReadProc(pid, "status");
  size_t ignored = status.find("SigIgn:\t");
  ASSERT_NE(ignored, std::string::npos);
  EXPECT_NE(std::stoull(status.substr(ignored + 8, 16), nullptr, 16) & (1ull << (SIGTERM - 1)), 0u)
      << "the worker ignores SIGTERM";

  EXPECT_EQ(ws_.Run({"--daemon", "stop"}), "❌ 停止失败: 停止后台服务超时，已强制结束\n");
  EXPECT_FALSE(ws_.Exists("logs/daemon.pid"));
  EXPECT_TRUE(Eventually([&] { return !Alive(pid); }));
}

// An interrupt sent to the process group of the command that started the worker (what Ctrl+C at
// its terminal does) does not reach the worker.
TEST_F(DaemonCommandTest, InterruptToTheStartersGroupMissesTheWorker) {
  BackgroundProcess starter(
      {"/bin/bash", "-c", "\"$0\" --daemon start && exec sleep 60", TARNWICK_BIN}, ws_.Options());
  ASSERT_TRUE(starter.WaitForOutput("✅ 后台服务已启动\n")) << starter.Stdout();
  const pid_t pid = ws_.WorkerPid();
  ASSERT_TRUE(ws_.Serves());
  // The interrupt goes to sleep, which it ends: sent while bash still waited for a command that
  // had already exited normally, bash would take it as handled and go on to sleep out its minute.
  ASSERT_TRUE(Eventually([&] { return ReadProc(starter.pid(), "cmdline").starts_with("sleep"); }));
  ASSERT_EQ(::kill(-starter.pid(), SIGINT), 0);
  ASSERT_TRUE(Eventually([&] { return !starter.Running(); }));
  EXPECT_TRUE(Alive(pid));
  EXPECT_TRUE(ws_.Serves());
  EXPECT_EQ(ws_.Run({"--daemon", "status"}), fmt::format("🟢 运行中 (PID {})\n", pid));
  EXPECT_EQ(ws_.Run({"--daemon", "stop"}), "✅ 后台服务已停止\n");
}

// A worker that cannot listen is no start: the command says why and exits 1 (the workspace checks
// the status against the failure line), and nothing is left running or recorded.
TEST_F(DaemonCommandTest, WorkerThatCannotListenIsAFailedStart) {
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(ws_.Port()));
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 1), 0);

  EXPECT_EQ(ws_.Run({"--daemon", "start"}),
            fmt::format("❌ 启动失败: 后台进程启动后已退出: Web 服务异常退出: listen tcp "
                        "127.0.0.1:{}: bind: address already in use\n",
                        ws_.Port()));
  EXPECT_FALSE(ws_.Exists("logs/daemon.pid"));
  EXPECT_NE(ws_.ReadFile("logs/daemon.log").find("❌ Web 服务异常退出: "), std::string::npos);
  EXPECT_EQ(ws_.Run({"--daemon", "status"}), "🔴 未运行\n");
  ::close(holder);
}

}  // namespace
}  // namespace tarnwick
