#include "service/service_manager.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <cerrno>

#include "service/darwin_service.h"
#include "service/default_config.h"
#include "service/linux_service.h"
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

ServiceConfig defaultServiceConfigFrom(const PlatformInfo& info, const ProcessFacts& facts) {
  std::string exec_path = facts.executable_path;
  if (!exec_path.empty() && exec_path.front() != '/' && !facts.start_directory.empty()) {
    if (exec_path.size() > 2 && exec_path.starts_with("./")) exec_path.erase(0, 2);
    exec_path = utils::JoinPath({facts.start_directory, exec_path});
  }
  if (exec_path.empty()) {
    exec_path = facts.current_directory.ok()
                    ? utils::JoinPath({*facts.current_directory, "tarnwick"})
                    : "./tarnwick";
  }
  if (exec_path.front() != '/' && facts.current_directory.ok()) {
    exec_path = utils::JoinPath({*facts.current_directory, exec_path});
  }
  const std::string working_dir =
      facts.current_directory.ok() ? *facts.current_directory : std::string("/tmp");

  ServiceConfig config;
  config.ServiceName = "com.company.tarnwick";
  config.DisplayName = "Tarnwick";
  config.Description = "Tarnwick";
  config.Platform = info.OSType;
  config.ExecPath = exec_path;
  config.Args = {"--run"};
  config.WorkingDir = working_dir;
  config.LogFile = utils::JoinPath({working_dir, "logs", "tarnwick.log"});
  config.ErrorFile = utils::JoinPath({working_dir, "logs", "tarnwick-error.log"});
  config.UserLevel = info.UserLevel;
  config.Autostart = true;
  config.RestartPolicy = "always";
  config.Environment = {{"GIN_MODE", "release"}};
  return config;
}

std::shared_ptr<ServiceConfig> createDefaultServiceConfig(PlatformDetector& detector) {
  ProcessFacts facts{utils::ExecutablePath(), utils::StartDirectory(), utils::CurrentDirectory()};
  return std::make_shared<ServiceConfig>(
      defaultServiceConfigFrom(detector.GetPlatformInfo(), facts));
}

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
  if (status.Pid > 0) text += fmt::format("   进程ID: {}\n", status.Pid);
  if (!status.Uptime.empty()) text += fmt::format("   运行时长: {}\n", status.Uptime);
  if (status.LastModified) {
    text += fmt::format("   最后更新: {}\n", formatLocalTime(*status.LastModified));
  }
  if (!status.ErrorMsg.empty()) text += fmt::format("   错误信息: {}\n", status.ErrorMsg);
  text += kRule + "\n";
  return text;
}

Result<std::unique_ptr<ServiceManager>> CreateServiceManager(const ManagerOptions& options) {
  std::shared_ptr<PlatformDetector> detector = NewPlatformDetector(options.detector);
  const PlatformInfo& info = detector->Detect();
  if (!detector->IsSupported()) {
    return Error(fmt::format("当前平台 {} 不受支持", info.Platform));
  }
  if (info.OSType == "linux") {
    if (info.ServiceMgr == "systemd" || info.ServiceMgr == "sysvinit") {
      return std::unique_ptr<ServiceManager>(NewLinuxServiceManager(detector, options));
    }
    return Error(
        fmt::format("Linux系统 {} 不支持的服务管理器: {}", info.Platform, info.ServiceMgr));
  }
  if (info.OSType == "darwin") {
    return std::unique_ptr<ServiceManager>(NewDarwinServiceManager(detector));
  }
  return Error(fmt::format("不支持的操作系统: {}", info.Platform));
}

}  // namespace tarnwick::service
