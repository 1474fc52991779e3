#include "daemon/process_probe.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"
#include "utils/process.h"

namespace tarnwick::daemon {
namespace {

// Processes that are not a worker of this directory, whatever they run, and an id that names no
// process (nothing can be read, so RunsWorker cannot rule it out; ProcessAlive already has).
TEST(ProcessProbeTest, OnlyAWorkerIsAWorker) {
  utils::ProcessRequest request;
  request.argv = {"sleep", "60"};
  auto sleeper = utils::SpawnProcess(request);
  ASSERT_TRUE(sleeper.ok());
  request.argv = {"true"};
  auto ended = utils::SpawnProcess(request);
  ASSERT_TRUE(ended.ok());
  int status;
  ASSERT_EQ(::waitpid(ended->pid, &status, 0), ended->pid);

  testing::TempDir elsewhere;
  const struct {
    const char* name;
    pid_t pid;
    std::string directory;
    bool alive, worker;
  } cases[] = {
      {"this test", ::getpid(), ".", true, false},
      {"a sleeper here", sleeper->pid, ".", true, false},
      {"a sleeper, asked from elsewhere", sleeper->pid, elsewhere.str(), true, false},
      {"a reaped child", ended->pid, ".", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProcessAlive(c.pid), c.alive) << c.name;
    EXPECT_EQ(RunsWorker(c.pid, c.directory), c.worker) << c.name;
  }
  ::kill(sleeper->pid, SIGKILL);
  ::waitpid(sleeper->pid, &status, 0);
}

}  // namespace
}  // namespace tarnwick::daemon
