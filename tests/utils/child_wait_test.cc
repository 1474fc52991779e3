#include "utils/child_wait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "utils/process.h"

namespace tarnwick::utils {
namespace {

using Clock = std::chrono::steady_clock;

pid_t spawn(const std::vector<std::string>& argv) {
  ProcessRequest request;
  request.argv = argv;
  auto child = SpawnProcess(request);
  EXPECT_TRUE(child.ok());
  return child ? child->pid : -1;
}

// A child that ends is reaped as soon as it ends, whether or not a deadline is far away.
TEST(WaitForChildTest, ReapsAChildThatEnds) {
  const struct {
    const char* script;
    bool with_deadline;
    int exit_code;
  } cases[] = {{"exit 7", true, 7}, {"exit 0", false, 0}, {"sleep 0.2; exit 3", true, 3}};
  for (const auto& c : cases) {
    const pid_t pid = spawn({"bash", "-c", c.script});
    ASSERT_GT(pid, 0);
    const Clock::time_point start = Clock::now();
    std::optional<Clock::time_point> deadline;
    if (c.with_deadline) deadline = start + std::chrono::seconds(60);
    int status = -1;
    EXPECT_TRUE(WaitForChild(pid, status, deadline)) << c.script;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30)) << c.script;
    ASSERT_TRUE(WIFEXITED(status)) << c.script;
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << c.script;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1) << "already reaped: " << c.script;
  }
}

TEST(WaitForChildTest, DeadlineLeavesTheChildRunning) {
  const pid_t pid = spawn({"sleep", "60"});
  ASSERT_GT(pid, 0);
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(200);
  int status = -1;
  EXPECT_FALSE(WaitForChild(pid, status, deadline));
  EXPECT_GE(Clock::now(), deadline);
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "still running, not reaped";
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(WaitForChild(pid, status, Clock::now() + std::chrono::seconds(30)));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

}  // namespace
}  // namespace tarnwick::utils
