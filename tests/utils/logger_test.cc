/*
 * Drives the logger from outside: a test builds one, usually over a temporary directory, captures
 * standard output at the descriptor, logs, and compares the released text with the file's
 * contents. The default logger takes its path from TMPDIR, so those tests hold a ScopedEnv for as
 * long as they create or use it. Behaviour that ends the process, or needs one where logging was
 * never set up, runs in death tests; their child points standard output at standard error, the
 * only stream the matcher reads. Locals are declared directory first, so loggers and environment
 * changes go before the directory does.
 */
#include "utils/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "support/fd_capture.h"
#include "support/temp_dir.h"
#include "utils/log_internal.h"

namespace tarnwick::utils {
namespace {

namespace fs = std::filesystem;
using testing::FdCapture;
using testing::TempDir;

// Matches a stamp such as 2026-12-15 08:52:51.000. It is meant for std::regex, which knows \d; the
// death test patterns are read by another regex engine and spell out [0-9] instead.
constexpr const char* kTimestamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})";

// Sets (or, with nullopt, unsets) an environment variable for the enclosing scope.
class ScopedEnv {
 public:
  // An empty string and nullopt are different requests: the first leaves the variable set but
  // empty, the second removes it. The TMPDIR cases below need both.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string at once, because the pointer from getenv may stop being valid as soon
    // as the variable is changed.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A variable that was absent before is removed again, not left empty, so code that tells the two
  // apart sees the original state.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept and the destructor uses it, so the name must outlive the object; the
  // callers here pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

// An empty path switches file output off and gives a console-only logger. A failure is recorded
// with EXPECT, since ASSERT cannot be used in a function that returns a value, and null is
// returned; callers therefore assert on the pointer before using it.
std::unique_ptr<Logger> MakeLogger(const std::string& path, bool color, LogLevel level,
                                   const std::string& service = "svc") {
  LoggerConfig config;
  config.Level = level;
  config.LogToFile = !path.empty();
  config.LogPath = path;
  config.ServiceName = service;
  config.ColorOutput = color;
  auto logger = NewLogger(config);
  EXPECT_TRUE(logger.ok()) << (logger.ok() ? "" : logger.error().message());
  return logger.ok() ? std::move(logger).value() : nullptr;
}

// Reads the raw bytes so that they can be compared exactly with captured console text. A missing
// file gives the same empty string as an empty one, so comparing with "" proves that nothing was
// written, not that the file exists.
std::string ReadAll(const fs::path& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "";
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

// Values on both sides of the named range, -1 below and 5 just past FATAL, must yield UNKNOWN with
// the reset code as their colour, never an out-of-range lookup.
TEST(LogLevelTest, NamesAndColours) {
  struct Case {
    int value;
    const char* name;
    const char* color;
  };
  const Case cases[] = {
      {0, "DEBUG", "\033[36m"},   {1, "INFO", "\033[32m"},    {2, "WARN", "\033[33m"},
      {3, "ERROR", "\033[31m"},   {4, "FATAL", "\033[35m"},   {5, "UNKNOWN", "\033[0m"},
      {-1, "UNKNOWN", "\033[0m"}, {99, "UNKNOWN", "\033[0m"},
  };
  for (const Case& c : cases) {
    auto level = static_cast<LogLevel>(c.value);
    EXPECT_EQ(LogLevelString(level), c.name) << "level " << c.value;
    EXPECT_EQ(LogLevelColor(level), c.color) << "level " << c.value;
  }
}

TEST(LoggerTest, ColouredLineGoesToConsoleAndFileIdentically) {
  TempDir dir;
  fs::path path = dir.path() / "deep" / "er" / "app.log";  // directories are created
  auto logger = MakeLogger(path.string(), /*color=*/true, LogLevel::INFO);
  ASSERT_NE(logger, nullptr);

  FdCapture out(STDOUT_FILENO);
  // The expected line number is that of the very next line, so the Warn call must stay directly
  // below; a line inserted between them breaks the match.
  int line = __LINE__ + 1;
  logger->Warn("磁盘 {} 已用 {}%", "/data", 93);
  std::string console = out.Release();

  // \033 is the escape byte itself, while \\[ is a literal bracket for the regex. The colour
  // appears twice, before the timestamp and before the level name, and one reset closes the line
  // ahead of the newline.
  std::regex want("\033\\[33m\\[" + std::string(kTimestamp) +
                  "\\] \033\\[33mWARN \\[svc\\] \\[logger_test\\.cc:" + std::to_string(line) +
                  "\\] 磁盘 /data 已用 93%\033\\[0m\n");
  EXPECT_TRUE(std::regex_match(console, want)) << console;
  // Equality covers the timestamp down to the millisecond and the colour codes, so both outputs
  // must carry the same stamp and the file is not stripped of escapes.
  EXPECT_EQ(ReadAll(path), console);
  // Masking with perms::all drops the set-id and sticky bits, which a new directory may inherit
  // from its parent and which do not matter here.
  EXPECT_EQ(fs::status(path.parent_path()).permissions() & fs::perms::all,
            fs::perms(0755) & fs::perms::all);
}

// A message passes when its level is at or above the logger's: INFO passes an INFO logger, DEBUG
// does not. The value 7 has no name but lies above INFO, so it is written, tagged UNKNOWN.
TEST(LoggerTest, LevelFilteringAndPlainForm) {
  struct Case {
    LogLevel logger_level;
    LogLevel message_level;
    bool written;
  };
  const Case cases[] = {
      {LogLevel::INFO, LogLevel::DEBUG, false},         {LogLevel::INFO, LogLevel::INFO, true},
      {LogLevel::INFO, LogLevel::WARN, true},           {LogLevel::INFO, LogLevel::ERROR, true},
      {LogLevel::WARN, LogLevel::INFO, false},          {LogLevel::DEBUG, LogLevel::DEBUG, true},
      {LogLevel::INFO, static_cast<LogLevel>(7), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("logger {} message {}", static_cast<int>(c.logger_level),
                             static_cast<int>(c.message_level)));
    // Each case gets its own directory and logger, so text left by an earlier case cannot satisfy
    // or spoil a later one.
    TempDir dir;
    fs::path path = dir.path() / "x.log";
    auto logger = MakeLogger(path.string(), /*color=*/false, c.logger_level, "INDEX");
    ASSERT_NE(logger, nullptr);
    FdCapture out(STDOUT_FILENO);
    // The named methods format their arguments; a level without a method goes through Log, which
    // is handed its source location and finished text. Both routes must give the same "m 1" and
    // name this file. No case uses FATAL, as Fatal ends the process.
    switch (c.message_level) {
      case LogLevel::DEBUG:
        logger->Debug("m {}", 1);
        break;
      case LogLevel::INFO:
        logger->Info("m {}", 1);
        break;
      case LogLevel::WARN:
        logger->Warn("m {}", 1);
        break;
      case LogLevel::ERROR:
        logger->Error("m {}", 1);
        break;
      default:
        logger->Log(c.message_level, std::source_location::current(), "m 1");
        break;
    }
    std::string console = out.Release();
    if (!c.written) {
      EXPECT_EQ(console, "");
      EXPECT_EQ(ReadAll(path), "");
      continue;
    }
    // The line number is left open because each branch of the switch logs from a different line.
    std::regex want("\\[" + std::string(kTimestamp) + "\\] " +
                    std::string(LogLevelString(c.message_level)) +
                    " \\[INDEX\\] \\[logger_test\\.cc:\\d+\\] m 1\n");
    EXPECT_TRUE(std::regex_match(console, want)) << console;
    EXPECT_EQ(ReadAll(path), console);
  }
}

TEST(LoggerTest, UnknownLevelIsColouredWithReset) {
  auto logger = MakeLogger("", /*color=*/true, LogLevel::INFO);
  ASSERT_NE(logger, nullptr);
  FdCapture out(STDOUT_FILENO);
  logger->Log(static_cast<LogLevel>(9), std::source_location::current(), "x");
  std::string console = out.Release();
  // The reset code stands where a colour would, directly before the bracket that opens the
  // timestamp.
  EXPECT_TRUE(console.starts_with("\033[0m[")) << console;
  EXPECT_NE(console.find("] \033[0mUNKNOWN [svc] ["), std::string::npos) << console;
}

TEST(LoggerTest, SetServiceChangesTag) {
  auto logger = MakeLogger("", /*color=*/false, LogLevel::INFO, "old");
  ASSERT_NE(logger, nullptr);
  logger->SetService("新服务");
  FdCapture out(STDOUT_FILENO);
  logger->Info("hi");
  // The space before INFO follows the timestamp's closing bracket, so the match also shows that no
  // colour code sits between them.
  EXPECT_NE(out.Release().find(" INFO [新服务] ["), std::string::npos);
}

TEST(LoggerTest, AppendsNeverTruncatesAndCreatesWith0644) {
  TempDir dir;
  fs::path existing = dir.path() / "existing.log";
  dir.WriteFile("existing.log", "earlier line\n");
  fs::path fresh = dir.path() / "fresh.log";

  // The mask is fixed so the resulting mode does not depend on the caller's environment; under 022
  // a file requested as 0644 comes out as 0644. It is process-wide and is put back before the
  // assertions, since a failed ASSERT would leave the function with it still changed.
  mode_t old_mask = ::umask(022);
  auto a = MakeLogger(existing.string(), false, LogLevel::INFO);
  auto b = MakeLogger(fresh.string(), false, LogLevel::INFO);
  ::umask(old_mask);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  {
    FdCapture out(STDOUT_FILENO);
    a->Info("one");
    a->Info("two");
  }
  // Both loggers are still open here, so each line must reach the file without waiting for Close
  // or the destructor.
  std::string text = ReadAll(existing);
  EXPECT_TRUE(text.starts_with("earlier line\n[")) << text;
  EXPECT_NE(text.find("] one\n["), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("] two\n")) << text;
  EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::all, fs::perms(0644));
}

TEST(LoggerTest, CloseStopsFileOutput) {
  TempDir dir;
  fs::path path = dir.path() / "c.log";
  auto logger = MakeLogger(path.string(), false, LogLevel::INFO);
  ASSERT_NE(logger, nullptr);
  EXPECT_TRUE(logger->Close().ok());
  EXPECT_TRUE(logger->Close().ok());  // nothing left to close
  FdCapture out(STDOUT_FILENO);
  logger->Info("after close");
  EXPECT_NE(out.Release().find("after close"), std::string::npos);
  EXPECT_EQ(ReadAll(path), "");
}

TEST(LoggerTest, FileErrors) {
  TempDir dir;
  dir.WriteFile("plain-file", "x");
  fs::create_directory(dir.path() / "a-directory.log");
  // A plain blocking open of a FIFO for writing waits until a reader appears, and there is none
  // here. If the logger opened it that way, this case would hang instead of failing.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.log").c_str(), 0644), 0);
  struct Case {
    std::string path;
    // Tells the two stages apart: a regular file in the middle of the path stops the creation of
    // directories, while a directory or FIFO in the log file's place stops the opening.
    std::string prefix;
  };
  const Case cases[] = {
      {(dir.path() / "plain-file" / "sub" / "x.log").string(), "创建日志目录失败: "},
      {(dir.path() / "a-directory.log").string(), "打开日志文件失败: "},
      {(dir.path() / "fifo.log").string(), "打开日志文件失败: "},
  };
  for (const Case& c : cases) {
    // Built by hand because MakeLogger would record the expected error as a test failure. The
    // values are positional, so they depend on the order of LoggerConfig's fields.
    LoggerConfig config{LogLevel::INFO, true, c.path, "svc", false};
    auto logger = NewLogger(config);
    ASSERT_FALSE(logger.ok()) << c.path;
    EXPECT_TRUE(logger.error().message().starts_with(c.prefix))
        << c.path << ": " << logger.error().message();
  }
  // A file flag without a path is a console-only logger.
  LoggerConfig console_only{LogLevel::INFO, true, "", "svc", false};
  EXPECT_TRUE(NewLogger(console_only).ok());
}

TEST(DefaultLoggerTest, PathInTemporaryDirectory) {
  struct Case {
    std::optional<std::string> tmpdir;
    std::string want;
  };
  // One file per user in the shared directory.
  const std::string name = fmt::format("tarnwick-default-{}.log", ::geteuid());
  EXPECT_EQ(internal::DefaultLogFileName(), name);
  const Case cases[] = {
      {std::nullopt, "/tmp/" + name},
      {"", "/tmp/" + name},
      {"/var/tmp/", "/var/tmp/" + name},
      {"/var//tmp", "/var/tmp/" + name},
  };
  for (const Case& c : cases) {
    // Lives for one iteration, so the original TMPDIR is back before the next case saves and
    // replaces it.
    ScopedEnv env("TMPDIR", c.tmpdir);
    EXPECT_EQ(internal::DefaultLogPath(), c.want) << (c.tmpdir ? *c.tmpdir : "(unset)");
  }

  TempDir dir;
  // The trailing slash checks that the real logger joins the path as the table demands, with a
  // single slash before the name.
  ScopedEnv env("TMPDIR", dir.str() + "/");
  auto logger = NewDefaultLogger();
  ASSERT_TRUE(logger.ok()) << logger.error().message();
  EXPECT_EQ((*logger)->logPath(), dir.str() + "/" + name);
  EXPECT_EQ((*logger)->level(), LogLevel::INFO);
  FdCapture out(STDOUT_FILENO);
  (*logger)->Info("default");
  std::string console = out.Release();
  EXPECT_NE(console.find("\033[32mINFO [tarnwick] ["), std::string::npos) << console;
  EXPECT_EQ(ReadAll(dir.path() / name), console);
}

TEST(DefaultLoggerTest, RefusesSymlinkAtDefaultPath) {
  TempDir shared;
  TempDir victim_dir;
  victim_dir.WriteFile("victim", "precious\n");
  fs::path victim = victim_dir.path() / "victim";
  fs::create_symlink(victim, shared.path() / internal::DefaultLogFileName());
  ScopedEnv env("TMPDIR", shared.str());

  auto logger = NewDefaultLogger();
  ASSERT_FALSE(logger.ok());
  EXPECT_TRUE(logger.error().message().starts_with("打开日志文件失败: "))
      << logger.error().message();
  // Unchanged contents rule out both truncation and an appended line, either of which could happen
  // before an error is returned.
  EXPECT_EQ(ReadAll(victim), "precious\n");

  // A dangling link must not create its target either.
  fs::path missing = victim_dir.path() / "missing";
  // Removes the link itself, not what it points to, and frees the name for the second link.
  fs::remove(shared.path() / internal::DefaultLogFileName());
  fs::create_symlink(missing, shared.path() / internal::DefaultLogFileName());
  EXPECT_FALSE(NewDefaultLogger().ok());
  EXPECT_FALSE(fs::exists(missing));
}

// The default file is refused unless it is our own with one link; nothing is written elsewhere.
TEST(DefaultLoggerTest, RefusesHardLinkAndFileOfAnotherUser) {
  TempDir shared;
  TempDir victim_dir;
  victim_dir.WriteFile("victim", "precious\n");
  const fs::path victim = victim_dir.path() / "victim";
  const fs::path default_log = shared.path() / internal::DefaultLogFileName();
  ScopedEnv env("TMPDIR", shared.str());

  // A hard link is an ordinary file to open and involves no symlink, so only its link count, now
  // two, gives it away.
  fs::create_hard_link(victim, default_log);
  auto linked = NewDefaultLogger();
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().message(),
            "打开日志文件失败: open " + default_log.string() + ": more than one link");
  EXPECT_EQ(ReadAll(victim), "precious\n");
  fs::remove(default_log);

  if (::geteuid() == 0) {  // only root can give a file away
    shared.WriteFile(internal::DefaultLogFileName(), "theirs\n");
    // Root could still open a file with another owner, so the refusal must come from comparing
    // owners, not from a permission error.
    ASSERT_EQ(::chown(default_log.c_str(), 65534, 65534), 0);
    auto theirs = NewDefaultLogger();
    ASSERT_FALSE(theirs.ok());
    EXPECT_EQ(theirs.error().message(),
              "打开日志文件失败: open " + default_log.string() + ": not owned by the current user");
    EXPECT_EQ(ReadAll(default_log), "theirs\n");
    fs::remove(default_log);
  }
  EXPECT_TRUE(NewDefaultLogger().ok());  // a fresh file of our own
}

// The files under logs/ are the user's own: a link there is followed.
TEST(LoggerTest, LogFileOutsideSharedDirectoryMayBeSymlink) {
  TempDir dir;
  dir.WriteFile("real.log", "old\n");
  fs::create_symlink(dir.path() / "real.log", dir.path() / "panel.log");
  auto logger = MakeLogger((dir.path() / "panel.log").string(), false, LogLevel::INFO);
  ASSERT_NE(logger, nullptr);
  FdCapture out(STDOUT_FILENO);
  logger->Info("via link");
  // The text is not needed; capturing only keeps the line out of the test's own output.
  out.Release();
  std::string text = ReadAll(dir.path() / "real.log");
  EXPECT_TRUE(text.starts_with("old\n[")) << text;
  EXPECT_TRUE(text.ends_with("] via link\n")) << text;
}

// Text from outside cannot forge a line or drive the terminal: its control characters are
// written escaped, in the console and the file alike, while the line's own escapes stay.
TEST(LoggerTest, ControlCharactersInMessagesAreEscaped) {
  TempDir dir;
  fs::path path = dir.path() / "app.log";
  auto logger = MakeLogger(path.string(), /*color=*/true, LogLevel::INFO);
  ASSERT_NE(logger, nullptr);
  FdCapture out(STDOUT_FILENO);
  // Holds an escape byte, a newline followed by a fake prefix, U+009B as the two bytes c2 9b, and
  // ff, which is never valid UTF-8. Each such byte becomes four visible characters, the newline
  // turning into \x0a, while the Chinese text passes unchanged.
  logger->Info("键 '{}'", "a\x1b[2J\n[2024-01-01 00:00:00.000] INFO forged\xc2\x9b\xff.txt 照片");
  std::string console = out.Release();
  EXPECT_TRUE(console.ends_with(
      "键 'a\\x1b[2J\\x0a[2024-01-01 00:00:00.000] INFO forged\\xc2\\x9b\\xff.txt 照片'"
      "\033[0m\n"))
      << console;
  EXPECT_TRUE(console.starts_with("\033[32m[")) << console;
  EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), 1);
  EXPECT_EQ(ReadAll(path), console);

  // The plain logger writes to standard error, or to standard output once logging is set up.
  FdCapture plain_err(STDERR_FILENO);
  FdCapture plain_out(STDOUT_FILENO);
  PlainLog("警告: 检测到可疑的文件路径: {}", "x\ry\n");
  std::string plain = plain_out.Release() + plain_err.Release();
  // The carriage return inside the message is escaped, but the newline at its end is kept as the
  // line's end, neither escaped nor doubled.
  EXPECT_TRUE(plain.ends_with(" 警告: 检测到可疑的文件路径: x\\x0dy\n")) << plain;
}

TEST(LoggerDeathTest, FatalWritesThenExitsWithStatusOne) {
  // The fast style forks at the statement, so the child uses the logger built here and the parent
  // can read what it wrote. The threadsafe style would run the test anew in the child, with a
  // logger of its own.
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir dir;
  fs::path path = dir.path() / "fatal.log";
  auto logger = MakeLogger(path.string(), false, LogLevel::INFO);
  ASSERT_NE(logger, nullptr);
  // The console line is sent to standard error, where the death test can see it.
  EXPECT_EXIT(
      {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        logger->Fatal("致命错误 {}", 7);
      },
      ::testing::ExitedWithCode(1), "FATAL \\[svc\\] \\[logger_test\\.cc:[0-9]+\\] 致命错误 7");
  std::string text = ReadAll(path);
  EXPECT_NE(text.find("FATAL [svc] [logger_test.cc:"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("] 致命错误 7\n")) << text;
}

// Runs in a fresh process so that no logger has been initialised yet.
TEST(LoggerDeathTest, BeforeInitFallbacksAndPlainLoggerOnStderr) {
  // Exit code 2 reports a logger that already exists. The pattern then expects the three lines in
  // this order, and the fallback lines name logger.cc because they are logged from inside PanelLog
  // and IndexLog.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        if (GetPanelLogger() != nullptr || GetIndexLogger() != nullptr) std::exit(2);
        PanelLog("面板回退 {}", 1);
        IndexLog("索引回退 {}", 2);
        PlainLog("普通 {}", 3);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "INFO \\[tarnwick\\] \\[logger\\.cc:[0-9]+\\] 面板回退 1.*"
      "INFO \\[tarnwick\\] \\[logger\\.cc:[0-9]+\\] 索引回退 2.*"
      "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} 普通 3");
}

// A failed start-up: the error is returned, nothing else is set up, and logging still works.
TEST(LoggerDeathTest, InitFailsOnSymlinkedDefaultFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Returns a code instead of exiting, so the destructors remove the directories and restore the
  // environment first; std::exit does not unwind locals. The codes name the failed check: 2 for
  // unexpected success, 3 for the message, 4 for a logger or logs directory left behind, 5 for a
  // created link target.
  auto scenario = [] {
    TempDir shared;
    TempDir cwd;
    fs::create_symlink(shared.path() / "elsewhere", shared.path() / internal::DefaultLogFileName());
    ScopedEnv env("TMPDIR", shared.str());
    // Makes the relative logs directory fall inside an empty temporary one, so its absence can be
    // checked.
    testing::ScopedChdir chdir(cwd.path());
    Status status = InitDefaultLogger();
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    if (status.ok()) return 2;
    if (!status.error().message().starts_with("打开日志文件失败: ")) return 3;
    if (GetPanelLogger() != nullptr || fs::exists(cwd.path() / "logs")) return 4;
    if (fs::exists(shared.path() / "elsewhere")) return 5;
    PanelLog("仍可记录");
    return 0;
  };
  EXPECT_EXIT(std::exit(scenario()), ::testing::ExitedWithCode(0),
              "INFO \\[tarnwick\\] \\[logger\\.cc:[0-9]+\\] 仍可记录");
}

}  // namespace
}  // namespace tarnwick::utils
