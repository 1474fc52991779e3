// The log clean-up pass and the start-up sequence that creates the process-wide loggers.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "support/temp_dir.h"
#include "support/fd_capture.h"
#include "utils/log_internal.h"
#include "utils/logger.h"

namespace tarnwick::utils {
namespace {

namespace fs = std::filesystem;
using testing::FdCapture;
using testing::ScopedChdir;
using testing::TempDir;

constexpr time_t kDay = 24 * 60 * 60;

// Sets the modification time of `path` to `days` days ago (of the link itself with nofollow).
void SetAgeDays(const fs::path& path, double days, bool nofollow = false) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - static_cast<time_t>(days * kDay);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, nofollow ? AT_SYMLINK_NOFOLLOW : 0), 0)
      << path;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(CleanOldLogsTest, RemovesOnlyOldMatchingEntriesAtTopLevel) {
  TempDir dir;
  ScopedChdir chdir(dir.path());
  struct Entry {
    const char* name;
    double age_days;
    bool removed;
  };
  const Entry entries[] = {
      {"logs/panel.log", 8, true},        {"logs/daemon.log", 8, true},
      {"logs/index.log.1", 8, true},      {"logs/old.log.bak", 30, true},
      {"logs/.hidden.log", 8, true},      {"logs/daemon.pid", 8, false},
      {"logs/recent.log", 6, false},      {"logs/logfile", 8, false},
      {"logs/sub/deep.log", 8, false},    {"logs/x.log.d/inner.log", 8, false},
  };
  for (const Entry& e : entries) dir.WriteFile(e.name, "line\n");
  for (const Entry& e : entries) SetAgeDays(dir.path() / e.name, e.age_days);
  // Old directories: one that does not match, one that matches but is not empty.
  SetAgeDays(dir.path() / "logs/sub", 8);
  SetAgeDays(dir.path() / "logs/x.log.d", 8);

  int removed = cleanOldLogs();

  EXPECT_EQ(removed, 5);
  for (const Entry& e : entries) {
    EXPECT_EQ(fs::exists(dir.path() / e.name), !e.removed) << e.name;
  }
  EXPECT_TRUE(fs::is_directory(dir.path() / "logs/x.log.d"));
}

TEST(CleanOldLogsTest, FollowsLinksForTheAge) {
  TempDir dir;
  TempDir outside;
  ScopedChdir chdir(dir.path());
  fs::create_directory(dir.path() / "logs");
  outside.WriteFile("old-target", "x");
  outside.WriteFile("new-target", "x");
  SetAgeDays(outside.path() / "old-target", 8);
  fs::create_symlink(outside.path() / "old-target", dir.path() / "logs/to-old.log");
  fs::create_symlink(outside.path() / "new-target", dir.path() / "logs/to-new.log");
  fs::create_symlink(outside.path() / "missing", dir.path() / "logs/dangling.log");
  for (const char* link : {"logs/to-old.log", "logs/to-new.log", "logs/dangling.log"}) {
    SetAgeDays(dir.path() / link, 8, /*nofollow=*/true);
  }

  EXPECT_EQ(cleanOldLogs(), 1);

  EXPECT_FALSE(fs::is_symlink(dir.path() / "logs/to-old.log"));
  EXPECT_TRUE(fs::exists(outside.path() / "old-target"));  // only the link goes
  EXPECT_TRUE(fs::is_symlink(dir.path() / "logs/to-new.log"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "logs/dangling.log"));
}

TEST(CleanOldLogsTest, NothingToDoWritesNothing) {
  TempDir dir;
  ScopedChdir chdir(dir.path());
  {
    FdCapture out(STDOUT_FILENO);
    EXPECT_EQ(cleanOldLogs(), 0);  // no logs directory at all
    EXPECT_EQ(out.Release(), "");
  }
  EXPECT_FALSE(fs::exists(dir.path() / "logs"));

  dir.WriteFile("logs/fresh.log", "x");
  FdCapture out(STDOUT_FILENO);
  EXPECT_EQ(cleanOldLogs(), 0);
  EXPECT_EQ(out.Release(), "");
}

// Start-up in a fresh working directory: default logger in $TMPDIR, panel and index loggers in
// logs/, the plain logger on standard output, and an immediate clean-up pass.
TEST(InitDefaultLoggerTest, SetsUpLoggersAndCleansAtOnce) {
  TempDir cwd;
  TempDir tmp;
  ScopedChdir chdir(cwd.path());
  const char* old_tmpdir = std::getenv("TMPDIR");
  std::string saved_tmpdir = old_tmpdir ? old_tmpdir : "";
  ::setenv("TMPDIR", tmp.str().c_str(), 1);

  cwd.WriteFile("logs/stale.log", "old\n");
  cwd.WriteFile("logs/recent.log", "new\n");
  SetAgeDays(cwd.path() / "logs/stale.log", 8);
  SetAgeDays(cwd.path() / "logs/recent.log", 6);

  Status status = InitDefaultLogger();
  if (old_tmpdir) {
    ::setenv("TMPDIR", saved_tmpdir.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_TRUE(status.ok()) << status.error().message();

  EXPECT_EQ(GetDefaultLogger().logPath(), tmp.str() + "/" + internal::DefaultLogFileName());
  ASSERT_NE(GetPanelLogger(), nullptr);
  ASSERT_NE(GetIndexLogger(), nullptr);
  EXPECT_EQ(GetPanelLogger()->logPath(), (cwd.path() / "logs/panel.log").string());
  EXPECT_EQ(GetIndexLogger()->logPath(), (cwd.path() / "logs/index.log").string());

  // The first pass runs on the background task right away; wait for its report.
  const std::string report = "自动清理了 1 个超过7天的日志文件";
  for (int i = 0; i < 1000 && ReadAll(cwd.path() / "logs/panel.log").find(report) ==
                                  std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string panel_text = ReadAll(cwd.path() / "logs/panel.log");
  EXPECT_NE(panel_text.find("INFO [PANEL] [log_cleanup.cc:"), std::string::npos) << panel_text;
  EXPECT_NE(panel_text.find(report), std::string::npos) << panel_text;
  EXPECT_FALSE(fs::exists(cwd.path() / "logs/stale.log"));
  EXPECT_TRUE(fs::exists(cwd.path() / "logs/recent.log"));

  const std::string ts = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )";
  struct Case {
    const char* name;
    void (*write)();
    fs::path file;
    std::string pattern;
  };
  const Case cases[] = {
      {"PanelLog", [] { PanelLog("面板已启动，端口 {}", 8888); }, cwd.path() / "logs/panel.log",
       ts + R"(INFO \[PANEL\] \[logger\.cc:\d+\] 面板已启动，端口 8888\n)"},
      {"IndexLog", [] { IndexLog("共获取到 {} 个文件", 3); }, cwd.path() / "logs/index.log",
       ts + R"(INFO \[INDEX\] \[logger\.cc:\d+\] 共获取到 3 个文件\n)"},
      {"default", [] { GetDefaultLogger().Error("坏了 {}", "x"); },
       tmp.path() / internal::DefaultLogFileName(),
       "\033\\[31m" + ts + "\033\\[31mERROR \\[tarnwick\\] \\[log_cleanup_test\\.cc:\\d+\\] 坏了 x"
       "\033\\[0m\n"},
  };
  for (const Case& c : cases) {
    std::string before = ReadAll(c.file);
    FdCapture out(STDOUT_FILENO);
    c.write();
    std::string console = out.Release();
    EXPECT_TRUE(std::regex_match(console, std::regex(c.pattern))) << c.name << ": " << console;
    EXPECT_EQ(ReadAll(c.file), before + console) << c.name;
  }

  // The plain logger now writes to standard output.
  FdCapture out(STDOUT_FILENO);
  FdCapture err(STDERR_FILENO);
  PlainLog("警告 {}\n", 1);
  PlainLogLine("第二行");
  EXPECT_EQ(err.Release(), "");
  std::string plain = out.Release();
  std::regex want(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d 警告 1\n\d{4}/\d\d/\d\d \d\d:\d\d:\d\d 第二行\n)");
  EXPECT_TRUE(std::regex_match(plain, want)) << plain;
}

}  // namespace
}  // namespace tarnwick::utils
