#include "service/service_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>

#include "service/service_test_env.h"
#include "utils/self.h"

namespace tarnwick::service {
namespace {

// Relative names resolve against the sandbox's work directory, which is the current one here. A
// directory passes as well as a file. A missing relative path is reported in absolute form, while
// an absolute one keeps its ".." parts as given. A path below a regular file fails with its own
// message, because stat reports something other than absence.
TEST(ServiceChecksTest, CheckExecutablePath) {
  Sandbox box;
  box.root.WriteFile("work/tool", "x");
  std::filesystem::create_directories(box.work / "adir");
  // Asked from the process, since the reported path can differ from box.work when a symlink leads
  // to the temporary root.
  const std::string cwd = *utils::CurrentDirectory();
  const struct {
    std::string path;
    std::string want;  // "" = passes
  } cases[] = {
      {"", "可执行文件路径为空"},
      {"tool", ""},
      {"./adir/", ""},
      {cwd + "/tool", ""},
      {"missing", "可执行文件不存在: " + cwd + "/missing"},
      {"/nonexistent/../x/y", "可执行文件不存在: /nonexistent/../x/y"},
      {cwd + "/tool/below", "无法访问可执行文件: stat " + cwd + "/tool/below: Not a directory"},
  };
  for (const auto& c : cases) {
    Status status = checkExecutablePath(c.path);
    EXPECT_EQ(status.ok() ? "" : status.error().message(), c.want) << c.path;
  }
}

TEST(ServiceChecksTest, EnsureLogDirectory) {
  Sandbox box;
  ASSERT_TRUE(ensureLogDirectory((box.work / "a/b/c.log").string()).ok());
  EXPECT_TRUE(std::filesystem::is_directory(box.work / "a/b"));
  // An existing directory counts as success, so the call can be repeated.
  ASSERT_TRUE(ensureLogDirectory((box.work / "a/b/c.log").string()).ok());
  // A bare file name has no parent directory to create and must still succeed.
  ASSERT_TRUE(ensureLogDirectory("plain.log").ok());
  // A regular file now stands where the directory would have to be, so creation has to fail.
  box.root.WriteFile("work/file", "");
  EXPECT_FALSE(ensureLogDirectory((box.work / "file/x.log").string()).ok());
}

TEST(CommandRunnerTest, OutputAndErrors) {
  Sandbox box;
  // The tool writes to both streams in turn, so the expected output shows that stderr is merged
  // into stdout in the order written.
  box.stand_ins.Add("tool", "echo out1; echo err1 >&2; echo out2; exit ${CODE:-0}");
  box.stand_ins.Add("three", "echo partial; exit 3");
  box.stand_ins.AddSudo();

  CommandOutput ok = runCommand("tool", {"a", "b c"});
  EXPECT_TRUE(ok.status.ok());
  EXPECT_EQ(ok.output, "out1\nerr1\nout2\n");

  // Output printed before a failure is kept. With no arguments the space after the name remains,
  // giving "three : exit status 3".
  const struct {
    bool sudo;
    const char* name;
    std::vector<std::string> args;
    const char* want_output;
    const char* want_error;
  } cases[] = {
      {false, "three", {"x", "y"}, "partial\n", "命令执行失败: three x y: exit status 3"},
      {false, "three", {}, "partial\n", "命令执行失败: three : exit status 3"},
      {true, "three", {"x"}, "partial\n", "sudo命令执行失败: three x: exit status 3"},
  };
  for (const auto& c : cases) {
    CommandOutput out = c.sudo ? runCommandWithSudo(c.name, c.args) : runCommand(c.name, c.args);
    EXPECT_EQ(out.output, c.want_output) << c.want_error;
    ASSERT_FALSE(out.status.ok()) << c.want_error;
    EXPECT_EQ(out.status.error().message(), c.want_error);
  }
  EXPECT_EQ(box.stand_ins.Calls(), (std::vector<std::string>{"tool a b c", "three x y", "three",
                                                             "sudo three x", "three x"}));

  // Only the start of the message is compared, as the reason after it is left open.
  CommandOutput missing = runCommand("no-such-program-here", {"a"});
  ASSERT_FALSE(missing.status.ok());
  EXPECT_TRUE(
      missing.status.error().message().starts_with("命令执行失败: no-such-program-here a: "))
      << missing.status.error().message();
}

// Builds a time point from local calendar fields. tm counts years from 1900 and months from 0, so
// March 2024 becomes 124 and 2; tm_isdst of -1 lets mktime work out summer time.
std::chrono::system_clock::time_point localTime(int year, int month, int day, int h, int m, int s) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(::mktime(&tm));
}

TEST(FormatServiceStatusTest, Lines) {
  const std::string rule(60, '=');
  // The fields marked as not shown, and the platform, must leave no trace in the expected text.
  ServiceStatus installed_only;
  installed_only.IsInstalled = true;
  installed_only.Platform = "Linux";
  installed_only.ServiceName = "not shown";
  installed_only.Status = "not shown either";

  ServiceStatus full;
  full.IsInstalled = full.IsRunning = full.Autostart = true;
  full.Pid = 4242;
  full.Uptime = "3天4小时7分钟";
  full.LastModified = localTime(2024, 3, 5, 7, 8, 9);
  full.ErrorMsg = "boom";

  // A pid of -1 prints no process line, while the modification time is printed even though nothing
  // is installed.
  ServiceStatus nothing;
  nothing.LastModified = localTime(2025, 12, 31, 23, 59, 59);
  nothing.Pid = -1;

  const struct {
    const char* label;
    ServiceStatus status;
    std::string want;
  } cases[] = {
      {"installed only", installed_only,
       "📊 当前服务状态\n" + rule +
           "\n   服务状态: ✅ 已安装\n   运行状态: ⏹️ 已停止\n   开机自启: "
           "❌ "
           "未启用\n" +
           rule + "\n"},
      {"everything", full,
       "📊 当前服务状态\n" + rule +
           "\n   服务状态: ✅ 已安装\n   运行状态: ✅ 运行中\n   开机自启: ✅ 已启用\n"
           "   进程ID: 4242\n   运行时长: 3天4小时7分钟\n   最后更新: 2024-03-05 07:08:09\n"
           "   错误信息: boom\n" +
           rule + "\n"},
      {"not installed", nothing,
       "📊 当前服务状态\n" + rule +
           "\n   服务状态: ❌ 未安装\n   运行状态: ⏹️ 已停止\n   开机自启: "
           "❌ "
           "未启用\n"
           "   最后更新: 2025-12-31 23:59:59\n" +
           rule + "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatServiceStatus(c.status), c.want) << c.label;
}

}  // namespace
}  // namespace tarnwick::service
