// Which worker `tarnwick --daemon` acts on: the one of its working directory, whichever copy of
// the program started it, and never the worker of another directory that a PID file names.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "cli/command_workspace.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tarnwick {
namespace {

using testing::Alive;
using testing::CommandWorkspace;

const std::vector<testing::EmulatorObject> kObjects = {{"readme.txt", 10}};

// Whether a listener could take 127.0.0.1:port now (connections of the old one that wait out
// their TIME_WAIT do not count).
bool portFree(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return bound;
}

class DaemonWorkerIdentityTest : public ::testing::Test {
 protected:
  // Starts a worker in the workspace with the built program.
  pid_t startWorker() {
    EXPECT_EQ(ws_.Run({"--daemon", "start"}), "✅ 后台服务已启动\n");
    EXPECT_TRUE(ws_.Serves()) << ws_.ReadFile("logs/daemon.log");
    return ws_.WorkerPid();
  }

  CommandWorkspace ws_{kObjects};
};

// An upgrade or a second build of the program at another path stops the running worker.
TEST_F(DaemonWorkerIdentityTest, AnotherCopyOfTheProgramStopsTheWorker) {
  const pid_t pid = startWorker();
  ASSERT_GT(pid, 0);
  testing::TempDir elsewhere;
  const std::string copy = elsewhere.str() + "/tarnwick";
  std::filesystem::copy_file(TARNWICK_BIN, copy);

  EXPECT_EQ(ws_.RunArgv({copy, "--daemon", "status"}),
            fmt::format("🟢 运行中 (PID {})\n", pid));
  EXPECT_EQ(ws_.RunArgv({copy, "--daemon", "stop"}), "✅ 后台服务已停止\n");
  EXPECT_FALSE(ws_.Exists("logs/daemon.pid"));
  EXPECT_FALSE(Alive(pid));
  EXPECT_TRUE(portFree(ws_.Port()));
}

// A PID file that names the worker of another directory (copied over, say) is stale there: the
// commands of that directory remove it and leave the worker alone.
TEST_F(DaemonWorkerIdentityTest, WorkerOfAnotherDirectoryIsNeverSignalled) {
  const pid_t pid = startWorker();
  ASSERT_GT(pid, 0);
  testing::TempDir elsewhere;
  testing::ProcessOptions there = ws_.Options();
  there.cwd = elsewhere.str();
  const struct {
    const char* command;
    const char* out;
  } cases[] = {{"status", "🔴 未运行\n"}, {"stop", "✅ 后台服务已停止\n"}};
  for (const auto& c : cases) {
    elsewhere.WriteFile("logs/daemon.pid", std::to_string(pid));
    testing::RunResult run = testing::RunProgram({TARNWICK_BIN, "--daemon", c.command}, there);
    EXPECT_EQ(run.out, c.out) << c.command << run.err;
    EXPECT_EQ(run.exit_code, 0) << c.command;
    EXPECT_FALSE(std::filesystem::exists(elsewhere.path() / "logs/daemon.pid")) << c.command;
    // A stop that had signalled the worker would have waited for it to end.
    EXPECT_TRUE(Alive(pid)) << c.command;
  }
  EXPECT_TRUE(ws_.Serves());
  EXPECT_EQ(ws_.Run({"--daemon", "status"}), fmt::format("🟢 运行中 (PID {})\n", pid));
  EXPECT_EQ(ws_.Run({"--daemon", "stop"}), "✅ 后台服务已停止\n");
  EXPECT_FALSE(Alive(pid));
}

}  // namespace
}  // namespace tarnwick
