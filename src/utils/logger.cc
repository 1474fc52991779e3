#include "utils/logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "utils/control_escape.h"
#include "utils/file_util.h"
#include "utils/log_internal.h"
#include "utils/self.h"
#include "utils/time_text.h"

namespace tarnwick::utils {
namespace {

// The process-wide loggers. A replaced logger is retired, never freed: another thread may still
// be writing through it, and loggers are meant to live until the process ends.
std::atomic<Logger*> g_default_logger{nullptr};
std::atomic<Logger*> g_panel_logger{nullptr};
std::atomic<Logger*> g_index_logger{nullptr};
std::atomic<int> g_plain_fd{STDERR_FILENO};

std::mutex g_retired_mu;
std::vector<std::unique_ptr<Logger>>& retired() {
  static auto* loggers = new std::vector<std::unique_ptr<Logger>>();
  return *loggers;
}

void install(std::atomic<Logger*>& slot, std::unique_ptr<Logger> logger) {
  Logger* old = slot.exchange(logger.release());
  if (old != nullptr) {
    std::lock_guard<std::mutex> lock(g_retired_mu);
    retired().emplace_back(old);
  }
}

std::string errnoText(int err) { return std::strerror(err); }

// Writes all of `text` to `fd` (a short write is continued); false on failure.
bool writeAll(int fd, std::string_view text) { return WriteAll(fd, text, "").ok(); }

struct LocalNow {
  DateTime time;
  long millis = 0;
};

LocalNow localNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  LocalNow now;
  now.time =
      ToLocal(std::chrono::sys_seconds(std::chrono::seconds(ts.tv_sec))).value_or(DateTime{});
  now.millis = ts.tv_nsec / 1000000;
  return now;
}

std::string callerLocation(const std::source_location& where) {
  std::string_view file = where.file_name();
  if (file.empty() || where.line() == 0) return "unknown";
  size_t slash = file.find_last_of('/');
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  return fmt::format("{}:{}", file, where.line());
}

std::string logsDir() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return "logs";
  return (cwd / "logs").string();
}

Status initSpecializedLoggers() {
  std::string dir = logsDir();
  TW_RETURN_IF_ERROR(internal::MakeDirs(dir));

  auto make = [&](const char* file, const char* service) {
    LoggerConfig config;
    config.Level = LogLevel::INFO;
    config.LogToFile = true;
    config.LogPath = (std::filesystem::path(dir) / file).string();
    config.ServiceName = service;
    config.ColorOutput = false;
    return NewLogger(config);
  };

  auto panel = make("panel.log", "PANEL");
  if (!panel.ok()) {
    install(g_panel_logger, nullptr);
    return Wrap("创建面板日志记录器失败", panel.error());
  }
  install(g_panel_logger, std::move(panel).value());

  auto index = make("index.log", "INDEX");
  if (!index.ok()) {
    install(g_index_logger, nullptr);
    return Wrap("创建索引日志记录器失败", index.error());
  }
  install(g_index_logger, std::move(index).value());
  return Ok();
}

}  // namespace

namespace internal {

Status MakeDirs(const std::string& dir) {
  if (dir.empty()) return Ok();
  Status made = MakeDirAll(std::filesystem::path(dir).lexically_normal().string(), 0755);
  if (!made) return Wrap("创建日志目录失败", made.error());
  return Ok();
}

std::string DefaultLogFileName() { return fmt::format("tarnwick-default-{}.log", ::geteuid()); }

// Each user has a file of their own: the directory is shared, and a file that another user's
// process created first would be refused (not ours) and leave this one without a log.
std::string DefaultLogPath() {
  return (std::filesystem::path(TempDirectory()) / DefaultLogFileName())
      .lexically_normal()
      .string();
}

std::string LogsDir() { return logsDir(); }

}  // namespace internal

std::string_view LogLevelString(LogLevel level) {
  switch (level) {
    case LogLevel::DEBUG:
      return "DEBUG";
    case LogLevel::INFO:
      return "INFO";
    case LogLevel::WARN:
      return "WARN";
    case LogLevel::ERROR:
      return "ERROR";
    case LogLevel::FATAL:
      return "FATAL";
  }
  return "UNKNOWN";
}

std::string_view LogLevelColor(LogLevel level) {
  switch (level) {
    case LogLevel::DEBUG:
      return "\033[36m";
    case LogLevel::INFO:
      return "\033[32m";
    case LogLevel::WARN:
      return "\033[33m";
    case LogLevel::ERROR:
      return "\033[31m";
    case LogLevel::FATAL:
      return "\033[35m";
  }
  return "\033[0m";
}

Logger::~Logger() = default;

void Logger::Log(LogLevel level, const std::source_location& where, std::string_view message) {
  if (static_cast<int>(level) < static_cast<int>(level_)) return;
  LocalNow now = localNow();
  DateTimeBuffer buf;
  std::string timestamp(FormatDateTime(now.time, buf));
  fmt::format_to(std::back_inserter(timestamp), ".{:03}", now.millis);
  std::string location = callerLocation(where);
  std::string_view name = LogLevelString(level);
  // Messages carry text from outside (object keys, endpoint answers): control characters are
  // written escaped so that they can neither start a forged line nor drive the terminal.
  std::string escaped;
  if (HasControls(message)) {
    escaped = EscapeControls(message);
    message = escaped;
  }
  std::string line;
  if (color_output_) {
    std::string_view color = LogLevelColor(level);
    line = fmt::format("{}[{}] {}{} [{}] [{}] {}\033[0m\n", color, timestamp, color, name, service_,
                       location, message);
  } else {
    line = fmt::format("[{}] {} [{}] [{}] {}\n", timestamp, name, service_, location, message);
  }
  // Console first; a line the console refused does not reach the file either.
  if (!writeAll(STDOUT_FILENO, line)) return;
  if (file_fd_.valid()) writeAll(file_fd_.get(), line);
}

void Logger::SetService(std::string service) { service_ = std::move(service); }

Status Logger::Close() {
  if (int err = file_fd_.Close(); err != 0) {
    return tarnwick::Error(fmt::format("close {}: {}", log_path_, errnoText(err)));
  }
  return Ok();
}

void Logger::fatalExit() {
  (void)Close();
  std::fflush(nullptr);
  ::_exit(1);
}

Result<std::unique_ptr<Logger>> NewLogger(const LoggerConfig& config) {
  std::unique_ptr<Logger> logger(new Logger());
  logger->level_ = config.Level;
  logger->log_path_ = config.LogPath;
  logger->service_ = config.ServiceName;
  logger->color_output_ = config.ColorOutput;
  if (!config.LogToFile || config.LogPath.empty()) return logger;

  TW_RETURN_IF_ERROR(
      internal::MakeDirs(std::filesystem::path(config.LogPath).parent_path().string()));

  // A file in a directory that others can write to (the default log in the temporary directory)
  // is opened without following a link, and must be our own regular file with no other name, so
  // that a planted link, hard link or file cannot redirect our lines or have them appended to a
  // file of someone else. The files under logs/ are the user's own and may be links. A FIFO or a
  // device is refused everywhere; O_NONBLOCK keeps a FIFO without reader from blocking the open.
  const int nofollow = config.SharedDirectory ? O_NOFOLLOW : 0;
  UniqueFd fd(::open(config.LogPath.c_str(),
                     O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | nofollow, 0644));
  if (!fd.valid()) {
    return Error(fmt::format("打开日志文件失败: open {}: {}", config.LogPath, errnoText(errno)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Error(fmt::format("打开日志文件失败: open {}: not a regular file", config.LogPath));
  }
  if (config.SharedDirectory && st.st_uid != ::geteuid()) {
    return Error(
        fmt::format("打开日志文件失败: open {}: not owned by the current user", config.LogPath));
  }
  if (config.SharedDirectory && st.st_nlink != 1) {
    return Error(fmt::format("打开日志文件失败: open {}: more than one link", config.LogPath));
  }
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  logger->file_fd_ = std::move(fd);
  return logger;
}

Result<std::unique_ptr<Logger>> NewDefaultLogger() {
  LoggerConfig config;
  config.Level = LogLevel::INFO;
  config.LogToFile = true;
  config.LogPath = internal::DefaultLogPath();
  config.ServiceName = "tarnwick";
  config.ColorOutput = true;
  config.SharedDirectory = true;
  return NewLogger(config);
}

Status InitDefaultLogger() {
  auto logger = NewDefaultLogger();
  if (!logger.ok()) {
    install(g_default_logger, nullptr);
    return logger.error();
  }
  install(g_default_logger, std::move(logger).value());
  g_plain_fd.store(STDOUT_FILENO);
  TW_RETURN_IF_ERROR(initSpecializedLoggers());
  internal::StartLogCleanup(internal::LogsDir());
  return Ok();
}

Logger& GetDefaultLogger() {
  Logger* logger = g_default_logger.load();
  if (logger != nullptr) return *logger;
  LoggerConfig config;
  config.Level = LogLevel::INFO;
  config.ServiceName = "tarnwick";
  config.ColorOutput = true;
  auto created = NewLogger(config);  // console only: cannot fail
  Logger* fresh = std::move(created).value().release();
  if (g_default_logger.compare_exchange_strong(logger, fresh)) return *fresh;
  delete fresh;  // another thread won the race
  return *logger;
}

Logger* GetPanelLogger() { return g_panel_logger.load(); }
Logger* GetIndexLogger() { return g_index_logger.load(); }

void PanelLogLine(std::string_view message) {
  Logger* logger = GetPanelLogger();
  if (logger == nullptr) logger = &GetDefaultLogger();
  logger->Info("{}", message);
}

void IndexLogLine(std::string_view message) {
  Logger* logger = GetIndexLogger();
  if (logger == nullptr) logger = &GetDefaultLogger();
  logger->Info("{}", message);
}

void PlainLogLine(std::string_view message) {
  if (message.ends_with('\n')) message.remove_suffix(1);  // the line's own break is added below
  LocalNow now = localNow();
  DateTimeBuffer buf;
  std::string line =
      fmt::format("{} {}", FormatDateTime(now.time, buf, '/'), EscapeControls(message));
  line.push_back('\n');
  writeAll(g_plain_fd.load(), line);
}

}  // namespace tarnwick::utils
