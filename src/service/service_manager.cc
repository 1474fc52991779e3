#include "service/service_manager.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <cerrno>

#include "utils/file_util.h"
#include "utils/path.h"
#include "utils/process.h"
#include "utils/self.h"
#include "utils/time_text.h"

namespace tarnwick::service {
namespace {

const std::string kRule(60, '=');

std::string joinArgs(const std::vector<std::string>& args) {
  return fmt::format("{}", fmt::join(args, " "));
}

// Runs `argv` but words a failure from `name` and `args`, so the sudo variant reports the command
// itself and leaves the sudo word to the `failure` prefix. The output is moved out before the
// status is looked at, which keeps it available for failed commands too.
CommandOutput run(const std::vector<std::string>& argv, std::string_view failure,
                  const std::string& name, const std::vector<std::string>& args) {
  utils::ProcessRequest request;
  request.argv = argv;
  request.merge_stderr = true;
  utils::ProcessResult result = utils::RunProcess(request);
  CommandOutput out{std::move(result.out), Ok()};
  if (!result.status.ok()) {
    out.status = Error(fmt::format("{}: {} {}: {}", failure, name, joinArgs(args),
                                   result.status.error().message()));
  }
  return out;
}

std::string formatLocalTime(std::chrono::system_clock::time_point when) {
  const auto local = utils::ToLocal(std::chrono::time_point_cast<std::chrono::seconds>(when));
  utils::DateTimeBuffer buf;
  return std::string(utils::FormatDateTime(local.value_or(utils::DateTime{}), buf));
}

}  // namespace

Status ensureLogDirectory(const std::string& logPath) {
  return utils::MakeDirAll(utils::DirName(logPath), 0755);
}

Status checkExecutablePath(const std::string& path) {
  if (path.empty()) return Error("可执行文件路径为空");
  std::string checked = path;
  if (checked.front() != '/') {
    auto cwd = utils::CurrentDirectory();
    if (!cwd.ok()) return Wrap("无法获取当前工作目录", cwd.error());
    checked = utils::JoinPath({*cwd, checked});
  }
  struct stat st;
  // stat follows symbolic links, so a link whose target is gone also ends in ENOENT and is
  // reported as not found. Only that errno gets kNotFound, which lets callers tell a missing file
  // from one that cannot be reached, for instance behind a directory without search permission.
  if (::stat(checked.c_str(), &st) != 0) {
    if (errno == ENOENT)
      return Error(fmt::format("可执行文件不存在: {}", checked), ErrorKind::kNotFound);
    return Wrap("无法访问可执行文件", utils::SystemError("stat", checked, errno));
  }
  return Ok();
}

CommandOutput runCommand(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> argv{name};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, "命令执行失败", name, args);
}

CommandOutput runCommandWithSudo(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"sudo", name};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, "sudo命令执行失败", name, args);
}

std::string FormatServiceStatus(const ServiceStatus& status) {
  std::string text = "📊 当前服务状态\n" + kRule + "\n";
  text += fmt::format("   服务状态: {}\n", status.IsInstalled ? "✅ 已安装" : "❌ 未安装");
  text += fmt::format("   运行状态: {}\n", status.IsRunning ? "✅ 运行中" : "⏹️ 已停止");
  text += fmt::format("   开机自启: {}\n", status.Autostart ? "✅ 已启用" : "❌ 未启用");
  // This line and the three after it appear only when their value is known: a pid of 0, an empty
  // uptime, no modification time or an empty error leaves its line out, so the block's height
  // varies.
  if (status.Pid > 0) text += fmt::format("   进程ID: {}\n", status.Pid);
  if (!status.Uptime.empty()) text += fmt::format("   运行时长: {}\n", status.Uptime);
  if (status.LastModified) {
    text += fmt::format("   最后更新: {}\n", formatLocalTime(*status.LastModified));
  }
  if (!status.ErrorMsg.empty()) text += fmt::format("   错误信息: {}\n", status.ErrorMsg);
  text += kRule + "\n";
  return text;
}

}  // namespace tarnwick::service
