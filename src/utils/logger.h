// Levelled logger: one formatted line per message to the console and, optionally, a log file.
//
// The process keeps three loggers: the default logger (file in the temporary directory), the panel
// logger (logs/panel.log) and the index logger (logs/index.log). The rest of the program logs
// through PanelLog and IndexLog, which fall back to the default logger when their own is missing.
// PlainLog is the process-wide plain logger for ad-hoc warnings: a date-and-time prefixed line on
// standard error until InitDefaultLogger points it at standard output.
//
// Thread safety: the level methods, PanelLog, IndexLog and PlainLog may be called from any thread.
// Each line is formatted whole and handed to each destination in a single write, so lines from
// concurrent writers never interleave. Control characters in a message (text from outside, such
// as object keys) are written escaped (utils/control_escape.h); the line's own colour escapes and
// line break are not. InitDefaultLogger runs once during start-up, before other
// threads log.
#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "utils/error.h"
#include "utils/unique_fd.h"

namespace tarnwick::utils {

// An integer enumeration; values outside DEBUG..FATAL are written as "UNKNOWN".
enum class LogLevel : int { DEBUG = 0, INFO = 1, WARN = 2, ERROR = 3, FATAL = 4 };

// "DEBUG", "INFO", "WARN", "ERROR", "FATAL", or "UNKNOWN".
std::string_view LogLevelString(LogLevel level);
// The console colour escape of the level ("\033[0m" for unknown levels).
std::string_view LogLevelColor(LogLevel level);

struct LoggerConfig {
  LogLevel Level = LogLevel::INFO;
  bool LogToFile = false;
  std::string LogPath;
  std::string ServiceName;
  bool ColorOutput = false;
  // LogPath lies in a directory that other users can write to: the file is opened without
  // following a symbolic link and must be a regular file of the current user with one link.
  bool SharedDirectory = false;
};

// A format string checked at compile time plus the location of the code that wrote it.
template <typename... Args>
struct FormatAt {
  template <typename S>
  requires std::is_convertible_v<const S&, std::string_view>
  consteval FormatAt(const S& s,  // NOLINT: implicit so that call sites read like fmt calls
                     std::source_location where = std::source_location::current())
      : format(s), location(where) {}
  fmt::format_string<Args...> format;
  std::source_location location;
};

class Logger {
 public:
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  template <typename... Args>
  void Debug(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
    logf(LogLevel::DEBUG, f, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Info(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
    logf(LogLevel::INFO, f, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Warn(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
    logf(LogLevel::WARN, f, std::forward<Args>(args)...);
  }
  template <typename... Args>
  void Error(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
    logf(LogLevel::ERROR, f, std::forward<Args>(args)...);
  }
  // Writes the line, closes the log file and ends the process with status 1.
  template <typename... Args>
  [[noreturn]] void Fatal(FormatAt<std::type_identity_t<Args>...> f, Args&&... args) {
    logf(LogLevel::FATAL, f, std::forward<Args>(args)...);
    fatalExit();
  }

  // Writes `message` at `level` as if called from `where`.
  void Log(LogLevel level, const std::source_location& where, std::string_view message);

  void SetService(std::string service);
  Status Close();

  LogLevel level() const { return level_; }
  const std::string& logPath() const { return log_path_; }

 private:
  friend Result<std::unique_ptr<Logger>> NewLogger(const LoggerConfig& config);
  Logger() = default;

  template <typename... Args>
  void logf(LogLevel level, const FormatAt<std::type_identity_t<Args>...>& f, Args&&... args) {
    if (static_cast<int>(level) < static_cast<int>(level_)) return;
    Log(level, f.location, fmt::format(f.format, std::forward<Args>(args)...));
  }
  [[noreturn]] void fatalExit();

  LogLevel level_ = LogLevel::INFO;
  UniqueFd file_fd_;  // the log file, if any
  std::string log_path_;
  std::string service_;
  bool color_output_ = false;
};

// Builds a logger; with LogToFile and a non-empty LogPath it creates the file's directory (0755)
// and opens the file for appending (0644 when new). Anything but a regular file at LogPath (after
// following links) is refused ("打开日志文件失败: ..."); with SharedDirectory so is a symbolic
// link, a file of another user and a file with several hard links, so that a file in a shared
// directory cannot be redirected by another user.
Result<std::unique_ptr<Logger>> NewLogger(const LoggerConfig& config);
// INFO, "tarnwick", coloured, file "tarnwick-default-UID.log" (the effective user id) in $TMPDIR
// (or /tmp), SharedDirectory.
Result<std::unique_ptr<Logger>> NewDefaultLogger();

// Start-up: the default logger, the plain logger on standard output, the panel and index loggers,
// and the clean-up task that deletes logs/*.log* older than seven days (at once, then daily).
Status InitDefaultLogger();

// The default logger, created console-only on first use when InitDefaultLogger has not made one.
Logger& GetDefaultLogger();
Logger* GetPanelLogger();  // may be null
Logger* GetIndexLogger();  // may be null

// One INFO line on the panel (or default) logger; the location is inside this module.
void PanelLogLine(std::string_view message);
// One INFO line on the index (or default) logger; the location is inside this module.
void IndexLogLine(std::string_view message);
// One line on the plain logger: "YYYY/MM/DD HH:MM:SS message".
void PlainLogLine(std::string_view message);

template <typename... Args>
void PanelLog(fmt::format_string<Args...> format, Args&&... args) {
  PanelLogLine(fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void IndexLog(fmt::format_string<Args...> format, Args&&... args) {
  IndexLogLine(fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void PlainLog(fmt::format_string<Args...> format, Args&&... args) {
  PlainLogLine(fmt::format(format, std::forward<Args>(args)...));
}

// One pass of the log clean-up in logs/ under the working directory; returns how many entries it
// removed. Exposed for tests; the clean-up task calls it.
int cleanOldLogs();

}  // namespace tarnwick::utils
