/*
 * Real bash scripts and small executables in temporary directories exercise RunProcess, LookPath
 * and StartDetached. RunProcess returns after the child has ended, with its output, exit code or
 * signal, and a status. StartDetached returns a pid while the process runs on, so its effects are
 * polled through a log file and /proc. LookPath takes the search path as an argument, so its
 * checks leave the environment alone.
 */
#include "utils/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/eventually.h"
#include "support/stand_ins.h"
#include "support/temp_dir.h"
#include "utils/unique_fd.h"

namespace tarnwick::utils {
namespace {

using testing::StandIns;
using testing::TempDir;

// The request is taken by value and its argv overwritten, so callers set everything but the
// command.
ProcessResult runBash(const std::string& script, ProcessRequest request = {}) {
  request.argv = {"bash", "-c", script};
  return RunProcess(request);
}

TEST(RunProcessTest, CapturesBothStreamsInOrderAndReportsTheExitStatus) {
  ProcessRequest merged;
  // The order between the two streams can be checked only when both land in out; the split run
  // below can check just their contents.
  merged.merge_stderr = true;
  ProcessResult r = runBash("echo one; echo two >&2; echo three; exit 3", merged);
  EXPECT_EQ(r.out, "one\ntwo\nthree\n");
  EXPECT_EQ(r.exit_code, 3);
  ASSERT_FALSE(r.status.ok());
  EXPECT_EQ(r.status.error().message(), "exit status 3");

  ProcessResult split = runBash("echo out; echo err >&2");
  EXPECT_TRUE(split.status.ok());
  EXPECT_EQ(split.out, "out\n");
  EXPECT_EQ(split.err, "err\n");

  // $$ is bash's own pid, so the shell itself dies by the signal instead of exiting with a code.
  ProcessResult killed = runBash("kill -KILL $$");
  EXPECT_EQ(killed.term_signal, SIGKILL);
  EXPECT_EQ(killed.status.error().message(), "signal: killed");
}

TEST(RunProcessTest, InputEnvironmentAndWorkingDirectory) {
  TempDir dir;
  ProcessRequest request;
  request.stdin_text = std::string(200000, 'x') + "\nlast line\n";  // more than a pipe holds
  request.env = {{"TW_PROBE", "value with blanks"}};
  request.cwd = dir.str();
  ProcessResult r = runBash("wc -c | tr -d ' '; echo \"$TW_PROBE\"; pwd", request);
  EXPECT_TRUE(r.status.ok()) << r.err;
  // 200000 x's, a newline, the 9 characters of "last line" and a final newline make 200011 bytes;
  // a smaller count would mean the input was cut short.
  EXPECT_EQ(r.out, "200011\nvalue with blanks\n" + dir.str() + "\n");

  // A child that never reads its input must not block us.
  ProcessRequest unread;
  // The child exits without reading 1 MiB of input, and the unfinished write must not turn its
  // exit status 0 into an error.
  unread.stdin_text = std::string(1 << 20, 'y');
  EXPECT_TRUE(runBash("exit 0", unread).status.ok());
}

TEST(RunProcessTest, TimeOutKillsTheChildAndItsGroup) {
  ProcessRequest request;
  request.timeout = std::chrono::milliseconds(300);
  request.new_process_group = true;
  // The background sleep inherits bash's output streams, so killing bash alone could leave them
  // open for up to 30 seconds. A group of their own lets one signal reach both.
  ProcessResult r = runBash("sleep 30 & wait", request);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.term_signal, SIGKILL);
  EXPECT_FALSE(r.status.ok());
}

TEST(RunProcessTest, ProgramsAreFoundOnThePathOfTheCall) {
  TempDir dir;
  StandIns stand_ins(dir.str());
  stand_ins.Add("tw-greet", "echo hello \"$@\"");
  ProcessRequest request;
  request.argv = {"tw-greet", "a b", "*"};  // no shell: arguments arrive as given
  request.env = {{"PATH", stand_ins.BinDir()}};
  ProcessResult r = RunProcess(request);
  EXPECT_TRUE(r.status.ok()) << r.status.error().message();
  EXPECT_EQ(r.out, "hello a b *\n");
  EXPECT_EQ(stand_ins.Calls("tw-greet"), std::vector<std::string>{"tw-greet a b *"});

  request.env = {{"PATH", dir.str()}};  // not on this PATH
  ProcessResult missing = RunProcess(request);
  ASSERT_FALSE(missing.status.ok());
  EXPECT_EQ(missing.status.error().message(),
            "exec: \"tw-greet\": executable file not found in $PATH");
  EXPECT_TRUE(missing.status.error().IsNotFound());
}

TEST(LookPathTest, SearchRules) {
  TempDir dir;
  dir.WriteFile("bin/tool", "#!/bin/sh\n");
  dir.WriteFile("bin/plain", "not executable");
  dir.WriteFile("other/tool", "#!/bin/sh\n");
  dir.WriteFile("tool", "#!/bin/sh\n");
  ::chmod((dir.str() + "/tool").c_str(), 0755);
  // Directories normally carry execute bits as well, so a check of the mode alone would accept
  // this one.
  std::filesystem::create_directories(dir.path() / "bin/dir");
  ::chmod((dir.str() + "/bin/tool").c_str(), 0755);
  ::chmod((dir.str() + "/other/tool").c_str(), 0755);
  const std::string bin = dir.str() + "/bin", other = dir.str() + "/other";

  EXPECT_EQ(*LookPath("tool", other + ":" + bin), other + "/tool");  // first match wins
  EXPECT_EQ(*LookPath("tool", "/nonexistent:" + bin), bin + "/tool");
  EXPECT_FALSE(LookPath("plain", bin).ok());  // not executable
  EXPECT_FALSE(LookPath("dir", bin).ok());    // a directory
  EXPECT_FALSE(LookPath("", bin).ok());
  EXPECT_EQ(*LookPath(bin + "/tool", ""), bin + "/tool");  // a path is taken as it is
  EXPECT_TRUE(LookPath(bin + "/missing", "").error().IsNotFound());
  {
    // Relative lookups depend on the working directory, so this block moves to the one whose root
    // holds an executable "tool".
    testing::ScopedChdir in(dir.path());
    EXPECT_EQ(*LookPath("bin/tool", ""), "bin/tool");
    EXPECT_EQ(*LookPath("tool", ":/nonexistent"), "./tool");  // "" = the working directory
  }
}

// A file that can't be opened gives "", which the wait for the killed process below takes to mean
// that it is gone.
std::string readTextFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using testing::Eventually;

TEST(StartDetachedTest, RunsInItsOwnGroupWithNullInputAndIsNotOurChild) {
  TempDir dir;
  const std::string log = dir.str() + "/out.log";
  UniqueFd out(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  ASSERT_TRUE(out.valid());
  // exec replaces bash with sleep under the same pid, so the pid written to the log, the one
  // returned and the one killed later are the same process.
  auto pid = StartDetached(
      "/bin/bash", {"-c", "echo started $$; readlink /proc/$$/fd/0; exec sleep 30"}, out.get());
  ASSERT_TRUE(pid.ok()) << pid.error().message();
  EXPECT_EQ(::getpgid(*pid), *pid);
  EXPECT_EQ(::getsid(*pid), ::getsid(0));  // same session
  int status;
  EXPECT_EQ(::waitpid(*pid, &status, WNOHANG), -1);  // never our child: nothing to reap
  EXPECT_EQ(errno, ECHILD);
  EXPECT_TRUE(Eventually([&] {
    return dir.ReadFile("out.log") == "started " + std::to_string(*pid) + "\n/dev/null\n";
  })) << dir.ReadFile("out.log");
  ::kill(*pid, SIGKILL);
  // Gone, or at most a zombie until the system's reaper collects it.
  EXPECT_TRUE(Eventually([&] {
    std::string stat = readTextFile("/proc/" + std::to_string(*pid) + "/stat");
    // The state letter follows the last ")", since the name in parentheses may itself hold blanks
    // or parentheses. In "123 (sleep) Z" the ")" is at index 10 and the state at 12.
    auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.substr(close + 2, 1) == "Z");
  }));

  // A program that can't be started must come back as an error, not as the pid of a process that
  // never ran it.
  auto failed = StartDetached(dir.str() + "/missing", {}, out.get());
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().IsNotFound());
}

}  // namespace
}  // namespace tarnwick::utils
