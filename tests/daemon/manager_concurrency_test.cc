// Stopping a worker on a manual clock: Stop runs on a thread of its own while the test moves the
// clock past its probes and its time-out. The worker is a stand-in (worker_stand_in.cc), a child
// of the test, with the worker's argument and our working directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "daemon/manager.h"
#include "daemon/process_identity.h"
#include "support/eventually.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"
#include "utils/process.h"

namespace tarnwick::daemon {
namespace {

using testing::Eventually;
using testing::ManualClock;
using testing::ScopedChdir;
using testing::TempDir;

// A stand-in worker started by bash, which leaves SIGTERM ignored when `ignore_term`; killed and
// reaped when the guard goes, unless a test reaped it first.
class StandInWorker {
 public:
  explicit StandInWorker(bool ignore_term) {
    utils::ProcessRequest request;
    const std::string trap = ignore_term ? "trap '' TERM; " : "";
    request.argv = {"/bin/bash", "-c", trap + "exec \"$0\" --daemon-run", WORKER_STAND_IN_BIN};
    auto spawned = utils::SpawnProcess(request);
    EXPECT_TRUE(spawned.ok()) << spawned.error().message();
    if (spawned) pid_ = spawned->pid;
  }
  ~StandInWorker() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    Reap();
  }
  StandInWorker(const StandInWorker&) = delete;
  StandInWorker& operator=(const StandInWorker&) = delete;

  pid_t pid() const { return pid_; }
  // True once bash has handed over to the stand-in, which then counts as our worker.
  bool Runs() const {
    auto args = ArgumentsOf(pid_);
    return args && args->size() == 2 && (*args)[1] == "--daemon-run";
  }
  // The wait status of the ended worker.
  int Reap() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

class DaemonStopConcurrencyTest : public ::testing::Test {
 protected:
  DaemonStopConcurrencyTest() {
    std::filesystem::create_directories(dir_.path() / "logs");
    options_.clock = &clock_;
  }
  void recordPid(pid_t pid) {
    std::ofstream(dir_.path() / "logs/daemon.pid", std::ios::trunc) << pid;
  }
  bool pidFileExists() const { return std::filesystem::exists(dir_.path() / "logs/daemon.pid"); }

  TempDir dir_;
  ScopedChdir chdir_{dir_.path()};
  ManualClock clock_;
  DaemonOptions options_;
};

TEST_F(DaemonStopConcurrencyTest, WorkerIgnoringTermIsKilledAfterTheTimeOut) {
  StandInWorker worker(/*ignore_term=*/true);
  ASSERT_TRUE(Eventually([&] { return worker.Runs(); }));
  recordPid(worker.pid());
  Daemon daemon(options_);
  auto stopped = std::async(std::launch::async, [&] { return daemon.Stop(); });

  // Sent SIGTERM, it probes on: short of the time-out the ignoring worker lives on.
  ASSERT_TRUE(clock_.WaitForWaiters(1));
  clock_.Advance(std::chrono::milliseconds(4800));
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_TRUE(pidFileExists());
  int status_now = 0;
  EXPECT_EQ(::waitpid(worker.pid(), &status_now, WNOHANG), 0) << "the worker has ended";
  clock_.Advance(std::chrono::milliseconds(200));

  tarnwick::Status status = stopped.get();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "停止后台服务超时，已强制结束");
  EXPECT_FALSE(pidFileExists());
  const int ended = worker.Reap();
  EXPECT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == SIGKILL) << ended;
}

TEST_F(DaemonStopConcurrencyTest, WorkerEndingOnTermIsFoundGoneByTheNextProbe) {
  StandInWorker worker(/*ignore_term=*/false);
  ASSERT_TRUE(Eventually([&] { return worker.Runs(); }));
  recordPid(worker.pid());
  Daemon daemon(options_);
  auto stopped = std::async(std::launch::async, [&] { return daemon.Stop(); });

  // Sent SIGTERM, it has ended (not yet reaped, which counts as gone) when the probe comes.
  ASSERT_TRUE(clock_.WaitForWaiters(1));
  ASSERT_TRUE(Eventually([&] { return IsZombie(worker.pid()) == true; }));
  clock_.Advance(std::chrono::milliseconds(200));
  tarnwick::Status status = stopped.get();
  EXPECT_TRUE(status.ok()) << status.error().message();
  EXPECT_FALSE(pidFileExists());
  const int ended = worker.Reap();
  EXPECT_TRUE(WIFSIGNALED(ended) && WTERMSIG(ended) == SIGTERM) << ended;
}

}  // namespace
}  // namespace tarnwick::daemon
