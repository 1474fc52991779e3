/*
 * Starts a real `tail` child and compares what can be read about it from its pid alone with what
 * it was started with. The checks follow the child's life, so their order matters: running, killed
 * but not yet reaped, then reaped. Once it is reaped, the same queries must answer nullopt rather
 * than false or an empty value.
 */
#include "daemon/process_identity.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/temp_dir.h"
#include "utils/process.h"

namespace tarnwick::daemon {
namespace {

using testing::TempDir;

using testing::Eventually;

// Returns -1 when the spawn fails. Callers must check for that before signalling, since kill(-1,
// ...) addresses every process the caller may signal.
pid_t spawnIn(const std::string& cwd, std::vector<std::string> argv) {
  utils::ProcessRequest request;
  request.argv = std::move(argv);
  request.cwd = cwd;
  auto child = utils::SpawnProcess(request);
  EXPECT_TRUE(child.ok());
  return child ? child->pid : -1;
}

// A child seen from outside: what it runs with and where, then as a zombie, then gone.
TEST(ProcessIdentityTest, ArgumentsDirectoryAndEnd) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "work");
  std::filesystem::create_directory_symlink(dir.path() / "work", dir.path() / "link");
  // A program that stays until killed, with an argument that holds a blank.
  const std::string followed = dir.str() + "/a file";
  // The file must exist before the child starts, or tail would exit at once.
  dir.WriteFile("a file", "");
  const pid_t pid = spawnIn(dir.str() + "/link", {"tail", "-f", followed});
  ASSERT_GT(pid, 0);

  EXPECT_EQ(ArgumentsOf(pid), (std::vector<std::string>{"tail", "-f", followed}));
  EXPECT_EQ(IsZombie(pid), false);
  const auto work = DirectoryAt(dir.str() + "/work");
  ASSERT_TRUE(work.has_value());
  EXPECT_EQ(WorkingDirectoryOf(pid), work) << "the directory the link leads to";
  EXPECT_EQ(DirectoryAt(dir.str() + "/link/"), work);
  EXPECT_NE(WorkingDirectoryOf(pid), DirectoryAt(dir.str()));
  EXPECT_EQ(DirectoryAt(dir.str() + "/missing"), std::nullopt);

  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // The signal takes effect asynchronously, hence the polling. The child stays a zombie until the
  // waitpid below.
  EXPECT_TRUE(Eventually([&] { return IsZombie(pid) == true; }));
  int status;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(IsZombie(pid), std::nullopt);
  EXPECT_EQ(ArgumentsOf(pid), std::nullopt);
  EXPECT_EQ(WorkingDirectoryOf(pid), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::daemon
