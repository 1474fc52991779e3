// Background process control in-process: the PID file's states (missing, corrupt, stale, reused,
// zombie), the refusals of Start, and what a started worker leaves in logs/. Runs of the built
// binary as a user runs it are in tests/e2e/daemon_command_test.cc.
#include "daemon/manager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "daemon/systemd_stand_in.h"
#include "daemon/worker_output.h"
#include "support/eventually.h"
#include "support/stand_ins.h"
#include "support/temp_dir.h"
#include "utils/file_util.h"
#include "utils/process.h"
#include "utils/self.h"

namespace tarnwick::daemon {
namespace {

using testing::ScopedChdir;
using testing::StandIns;
using testing::TempDir;

using testing::Eventually;

std::string readText(const std::string& path) {
  auto content = utils::ReadFile(path);
  return content.ok() ? *content : "";
}

char stateOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// A child of the test process, killed and reaped when the guard goes.
class Child {
 public:
  explicit Child(std::vector<std::string> argv) {
    utils::ProcessRequest request;
    request.argv = std::move(argv);
    auto spawned = utils::SpawnProcess(request);
    EXPECT_TRUE(spawned.ok()) << spawned.error().message();
    if (spawned) pid_ = spawned->pid;
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A working directory with stand-ins for the service manager's tools first on PATH and HOME
// inside the temporary directory, so that no real systemctl is asked.
class DaemonTest : public ::testing::Test {
 protected:
  DaemonTest() : stand_ins_(dir_.str()) {
    std::filesystem::create_directories(dir_.path() / "work");
    std::filesystem::create_directories(home() + "/.config/systemd/user");
    chdir_ = std::make_unique<ScopedChdir>(dir_.path() / "work");
    testing::AddSystemctlStandIn(stand_ins_);
    stand_ins_.ActivateHere();
    if (const char* home = ::getenv("HOME")) saved_home_ = home;
    ::setenv("HOME", home().c_str(), 1);
  }

  ~DaemonTest() override {
    // No worker may outlive the test.
    if (auto pid = utils::ReadFile("logs/daemon.pid"); pid.ok() && std::atoi(pid->c_str()) > 0) {
      ::kill(std::atoi(pid->c_str()), SIGKILL);
    }
    chdir_.reset();
    if (saved_home_) {
      ::setenv("HOME", saved_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  std::string home() const { return dir_.str() + "/home"; }
  void writePidFile(const std::string& text) {
    std::filesystem::create_directories("logs");
    std::ofstream("logs/daemon.pid", std::ios::trunc) << text;
  }
  bool pidFileExists() const { return std::filesystem::exists("logs/daemon.pid"); }
  std::string pidFile() const { return utils::ReadFile("logs/daemon.pid").value(); }

  TempDir dir_;
  StandIns stand_ins_;
  std::unique_ptr<ScopedChdir> chdir_;
  std::optional<std::string> saved_home_;
  Daemon daemon_;
};

TEST_F(DaemonTest, NoPidFileMeansNotRunning) {
  tarnwick::Status stopped = daemon_.Stop();
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().message(), "后台服务未运行");
  EXPECT_TRUE(stopped.error().IsNotFound());
  EXPECT_FALSE(daemon_.IsRunning().running);
  EXPECT_EQ(daemon_.IsRunning().pid, 0);
  EXPECT_EQ(daemon_.Status(), "🔴 未运行");
  EXPECT_TRUE(daemon_.EnsureStopped().ok());
  EXPECT_FALSE(std::filesystem::exists("logs")) << "queries create nothing";
}

TEST_F(DaemonTest, CorruptPidFileIsKeptByStopAndRemovedByStatus) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"abc", "PID 文件损坏: 无效的数字 \"abc\""},
      {"", "PID 文件损坏: 无效的数字 \"\""},
      {"12 34\n", "PID 文件损坏: 无效的数字 \"12 34\""},
      // Signalling 0 or -1 would reach our own process group or every process we may signal.
      {"0", "PID 文件损坏: 无效的进程号 0"},
      {"-1\n", "PID 文件损坏: 无效的进程号 -1"},
      {"99999999999", "PID 文件损坏: 数值超出范围 \"99999999999\""},
  };
  for (const auto& c : cases) {
    writePidFile(c.text);
    EXPECT_FALSE(daemon_.IsRunning().running) << c.text;
    EXPECT_EQ(pidFile(), c.text) << "IsRunning keeps a corrupt file";
    tarnwick::Status stopped = daemon_.Stop();
    ASSERT_FALSE(stopped.ok()) << c.text;
    EXPECT_EQ(stopped.error().message(), c.error);
    EXPECT_FALSE(stopped.error().IsNotFound()) << c.text;
    EXPECT_EQ(pidFile(), c.text) << "Stop keeps a corrupt file";
    EXPECT_TRUE(daemon_.EnsureStopped().ok()) << c.text;
    EXPECT_EQ(daemon_.Status(), "🔴 未运行") << c.text;
    EXPECT_FALSE(pidFileExists()) << c.text;
  }
}

TEST_F(DaemonTest, UnreadablePidFileIsReturnedUnchanged) {
  std::filesystem::create_directories("logs/daemon.pid");
  tarnwick::Status stopped = daemon_.Stop();
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().message().rfind("read logs/daemon.pid: ", 0), 0u)
      << stopped.error().message();
  EXPECT_FALSE(daemon_.IsRunning().running);
}

TEST_F(DaemonTest, VanishedProcessIsStale) {
  pid_t gone;
  {
    Child child({"/bin/true"});
    gone = child.pid();
  }  // reaped: the id names no process now
  writePidFile(std::to_string(gone));
  EXPECT_FALSE(daemon_.IsRunning().running);
  EXPECT_FALSE(pidFileExists());
  writePidFile(std::to_string(gone));
  EXPECT_EQ(daemon_.Status(), "🔴 未运行");
  EXPECT_FALSE(pidFileExists());
  writePidFile(std::to_string(gone) + "\n");
  EXPECT_TRUE(daemon_.Stop().ok());
  EXPECT_FALSE(pidFileExists());
}

// An ended worker that nobody has reaped yet must not count as running: otherwise every stop would
// wait for its 5-second time-out.
TEST_F(DaemonTest, ZombieCountsAsGone) {
  Child child({"/bin/true"});
  ASSERT_TRUE(Eventually([&] { return stateOf(child.pid()) == 'Z'; }));
  ASSERT_EQ(::kill(child.pid(), 0), 0) << "the signal-0 probe alone still finds a zombie";
  writePidFile(std::to_string(child.pid()));
  EXPECT_FALSE(daemon_.IsRunning().running);
  EXPECT_FALSE(pidFileExists());
  writePidFile(std::to_string(child.pid()));
  tarnwick::Status stopped = daemon_.Stop();
  EXPECT_TRUE(stopped.ok()) << stopped.error().message();
  EXPECT_FALSE(pidFileExists());
}

// A PID file whose id now belongs to another program (ids are reused) is stale: the program is
// never signalled.
TEST_F(DaemonTest, ReusedPidIsNotSignalled) {
  Child sleeper({"/bin/sleep", "60"});
  writePidFile(std::to_string(sleeper.pid()));
  EXPECT_FALSE(daemon_.IsRunning().running);
  EXPECT_FALSE(pidFileExists());
  writePidFile(std::to_string(sleeper.pid()));
  EXPECT_EQ(daemon_.Status(), "🔴 未运行");
  writePidFile(std::to_string(sleeper.pid()));
  EXPECT_TRUE(daemon_.EnsureStopped().ok());
  EXPECT_FALSE(pidFileExists());
  writePidFile(std::to_string(sleeper.pid()));
  EXPECT_TRUE(daemon_.Stop().ok());
  EXPECT_FALSE(pidFileExists());
  int status;
  EXPECT_EQ(::waitpid(sleeper.pid(), &status, WNOHANG), 0) << "the sleeper was signalled";
}

TEST_F(DaemonTest, StartIsRefusedWhileTheServiceRuns) {
  std::ofstream(home() + "/.config/systemd/user/" + testing::kUnitFileName) << "[Unit]\n";
  std::ofstream(dir_.str() + "/active") << "";
  tarnwick::Status started = daemon_.Start();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message(), "检测到系统守护已运行，请先关闭系统守护模式");
  tarnwick::Status restarted = daemon_.Restart();
  ASSERT_FALSE(restarted.ok());
  EXPECT_EQ(restarted.error().message(), "检测到系统守护已运行，请先关闭系统守护模式");
  EXPECT_FALSE(std::filesystem::exists("logs")) << "a refused start creates nothing";
}

// A worker that ends at once says why in logs/daemon.log, and successive workers append to it.
// The worker is the real program; its broken configuration makes it end right after start.
// A worker that ends at once is no start: Start says why (from the worker's output, which is
// appended to the log by every worker) and leaves no PID file.
TEST_F(DaemonTest, WorkerThatEndsAtOnceIsAFailedStart) {
  utils::RecordInvocation(TARNWICK_BIN);
  std::filesystem::create_directories("app_config");
  std::ofstream("app_config/config.toml") << "SecretId = \n";
  const std::string failure = "❌ 配置加载失败: ";
  for (int round = 1; round <= 2; ++round) {
    tarnwick::Status started = daemon_.Start();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().message().rfind("后台进程启动后已退出: 配置加载失败: ", 0), 0u)
        << started.error().message();
    EXPECT_FALSE(pidFileExists());
    std::string log = readText("logs/daemon.log");
    size_t count = 0;
    for (size_t at = log.find(failure); at != std::string::npos; at = log.find(failure, at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, static_cast<size_t>(round)) << log;
  }
  struct stat st;
  ASSERT_EQ(::stat("logs/daemon.log", &st), 0);
  EXPECT_EQ(
      st.st_mode & 0777, 0644 & ~[] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());
  ASSERT_EQ(::stat("logs", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(WorkerOutputTest, FailureReason) {
  const struct {
    const char* output;
    const char* want;
  } cases[] = {
      {"✅ 配置加载成功\n❌ Web 服务异常退出: bind: Address already in use\n\n",
       "Web 服务异常退出: bind: Address already in use"},
      {"❌ first\nsomething after\n❌ last\ntrailing note\n", "last"},
      {"no mark here\n  the last words  \n", "the last words"},
      {"❌ colour \x1b[31mred\n", "colour \\x1b[31mred"},
      {"", "未输出任何信息"},
      {"\n \n", "未输出任何信息"},
  };
  for (const auto& c : cases) EXPECT_EQ(WorkerFailureReason(c.output), c.want) << c.output;
}

// When the PID file cannot be written the new worker is killed: an unrecorded worker could be
// neither found nor stopped.
TEST_F(DaemonTest, UnwritablePidFileKillsTheNewWorker) {
  const std::string worker = dir_.str() + "/worker";
  std::ofstream(worker) << "#!/bin/bash\necho $$ > '" << dir_.str() << "/worker.pid'\n"
                        << "exec /bin/sleep 30\n";
  ::chmod(worker.c_str(), 0755);
  utils::RecordInvocation(worker.c_str());
  std::filesystem::create_directories("logs/daemon.pid/blocker");
  tarnwick::Status started = daemon_.Start();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message().rfind("写入 PID 文件失败: ", 0), 0u)
      << started.error().message();
  // The worker may have been killed before it could note its id; if it did, it must be gone.
  if (auto noted = utils::ReadFile(dir_.str() + "/worker.pid"); noted.ok()) {
    pid_t pid = std::atoi(noted->c_str());
    EXPECT_TRUE(Eventually([&] { return ::kill(pid, 0) != 0 || stateOf(pid) == 'Z'; }));
  }
}

// Without a service manager (neither systemctl nor service can be found) no service can run, and
// Start goes on to start the worker.
TEST_F(DaemonTest, StartWithoutServiceManagerGoesOnToStartTheWorker) {
  ::setenv("PATH", "/nonexistent", 1);  // the stand-ins restore PATH
  utils::RecordInvocation("./no-such-program");
  tarnwick::Status started = daemon_.Start();
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message(),
            "启动后台进程失败: exec: \"./no-such-program\": No such file or directory");
  EXPECT_FALSE(pidFileExists());
}

}  // namespace
}  // namespace tarnwick::daemon
