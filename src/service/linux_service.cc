#include "service/linux_service.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdlib>

#include "service/command_text.h"
#include "service/log_follower.h"
#include "service/service_file.h"
#include "service/start_time.h"
#include "service/uptime.h"
#include "utils/console.h"
#include "utils/file_util.h"
#include "utils/path.h"
#include "utils/self.h"
#include "utils/trim.h"

namespace tarnwick::service {
namespace {

std::shared_ptr<PlatformDetector> detected(std::shared_ptr<PlatformDetector> detector) {
  if (detector->GetPlatformInfo().OSType.empty()) detector->Detect();
  return detector;
}

std::string envOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

LinuxServiceManager::LinuxServiceManager(std::shared_ptr<PlatformDetector> detector,
                                         const std::string& unit_dir)
    : base_(detected(std::move(detector)), nullptr) {
  (void)base_.UpdateServiceConfig(createDefaultServiceConfig(base_.detector()));
  const PlatformInfo& info = base_.GetPlatformInfo();
  const std::string file_name = name() + ".service";
  if (info.ServiceMgr == "systemd" && info.UserLevel) {
    auto home = utils::HomeDirectory();
    service_file_path_ = utils::JoinPath(
        {home.ok() ? *home : std::string(), ".config", "systemd", "user", file_name});
    systemd_user_ = true;
    use_sudo_ = false;
  } else {
    service_file_path_ = unit_dir + "/" + file_name;
    systemd_user_ = false;
    use_sudo_ = true;
  }
}

std::unique_ptr<LinuxServiceManager> NewLinuxServiceManager(
    std::shared_ptr<PlatformDetector> detector, const std::string& unit_dir) {
  return std::make_unique<LinuxServiceManager>(std::move(detector), unit_dir);
}

std::vector<std::string> LinuxServiceManager::withLevel(std::vector<std::string> args) const {
  if (systemd_user_) args.insert(args.begin(), "--user");
  return args;
}

CommandOutput LinuxServiceManager::changeState(const std::string& verb) {
  std::vector<std::string> args = withLevel({verb});
  if (verb != "daemon-reload") args.push_back(name());
  return use_sudo_ ? runCommandWithSudo("systemctl", args) : runCommand("systemctl", args);
}

CommandOutput LinuxServiceManager::query(std::vector<std::string> args) {
  return runCommand("systemctl", withLevel(std::move(args)));
}

std::string LinuxServiceManager::generateSystemdServiceFile() {
  const ServiceConfig& config = GetServiceConfig();
  std::string text = fmt::format(
      "[Unit]\n"
      "Description={}\n"
      "After=network-online.target\n"
      "Wants=network-online.target\n"
      "\n"
      "[Service]\n"
      "Type=simple\n",
      config.Description);
  if (!systemd_user_) {
    const std::string user = envOrEmpty("USER");
    text += fmt::format("User={}\nGroup={}\n", user, user);
  }
  text += fmt::format(
      "ExecStart={} {}\n"
      "Restart=always\n"
      "RestartSec=10\n"
      "WorkingDirectory={}\n"
      "StandardOutput=append:{}\n"
      "StandardError=append:{}\n"
      "Environment=GIN_MODE=release\n"
      "\n"
      "[Install]\n"
      "WantedBy={}",
      config.ExecPath, fmt::join(config.Args, " "), config.WorkingDir, config.LogFile,
      config.ErrorFile, systemd_user_ ? "default.target" : "multi-user.target");
  return text;
}

Status LinuxServiceManager::InstallService() {
  PlatformInfo& info = base_.GetPlatformInfo();
  if (info.OSType.empty()) base_.detector().Detect();
  const ServiceConfig& config = GetServiceConfig();

  if (Status s = checkExecutablePath(config.ExecPath); !s.ok()) {
    return Wrap("可执行文件路径验证失败", s.error());
  }
  if (Status s = utils::MakeDirAll(utils::DirName(service_file_path_), 0755); !s.ok()) {
    return Wrap("创建服务目录失败", s.error());
  }
  if (Status s = ensureLogDirectory(config.LogFile); !s.ok()) {
    return Wrap("创建日志目录失败", s.error());
  }
  if (Status s = WriteServiceFile(service_file_path_, generateSystemdServiceFile()); !s.ok()) {
    return Wrap("写入服务文件失败", s.error());
  }
  if (CommandOutput reload = changeState("daemon-reload"); !reload.status.ok()) {
    // A unit that systemd has not read is not installed: leave nothing behind.
    (void)RemoveFileIfPresent(service_file_path_);
    return Wrap("重新加载systemd配置失败", reload.status.error());
  }

  std::string text = fmt::format(
      "✅ Linux systemd服务安装成功\n"
      "   服务文件: {}\n"
      "   服务名称: {}\n"
      "   日志文件: {}\n",
      service_file_path_, name(), config.LogFile);
  if (systemd_user_) {
    text += fmt::format(
        "   提示: 用户级服务，用户登录时自动启动\n   管理命令: systemctl --user {}\n", name());
  } else {
    text += fmt::format("   提示: 系统级服务，开机时自动启动\n   管理命令: sudo systemctl {}\n",
                        name());
  }
  text += info.ServiceMgr == "systemd" ? "   服务管理器: systemd\n" : "   服务管理器: SysVInit\n";
  utils::WriteStdout(text);
  return Ok();
}

Status LinuxServiceManager::UninstallService() {
  if (!IsServiceInstalled()) return Error("服务未安装", ErrorKind::kNotFound);
  (void)StopService();
  (void)DisableAutostart();
  if (Status s = RemoveFileIfPresent(service_file_path_); !s.ok()) {
    return Wrap("删除服务文件失败", s.error());
  }
  (void)changeState("daemon-reload");
  utils::Print("✅ Linux systemd服务卸载成功\n   已删除服务文件: {}\n", service_file_path_);
  return Ok();
}

Status LinuxServiceManager::StartService() {
  if (!IsServiceInstalled()) return Error("服务未安装，请先安装服务", ErrorKind::kNotFound);
  if (IsServiceRunning()) {
    utils::Print("⚠️ 服务已在运行中\n");
    return Ok();
  }
  if (CommandOutput out = changeState("start"); !out.status.ok()) {
    return Wrap("启动服务失败", out.status.error());
  }
  utils::Print("✅ 服务启动成功\n");
  return Ok();
}

Status LinuxServiceManager::StopService() {
  if (!IsServiceInstalled()) return Error("服务未安装", ErrorKind::kNotFound);
  if (!IsServiceRunning()) {
    utils::Print("⚠️ 服务未在运行\n");
    return Ok();
  }
  if (CommandOutput out = changeState("stop"); !out.status.ok()) {
    return Wrap("停止服务失败", out.status.error());
  }
  utils::Print("✅ 服务停止成功\n");
  return Ok();
}

Status LinuxServiceManager::RestartService() {
  if (CommandOutput out = changeState("restart"); !out.status.ok()) {
    return Wrap("重启服务失败", out.status.error());
  }
  utils::Print("✅ 服务重启成功\n");
  return Ok();
}

Status LinuxServiceManager::EnableAutostart() {
  if (!IsServiceInstalled()) return Error("服务未安装", ErrorKind::kNotFound);
  if (CommandOutput out = changeState("enable"); !out.status.ok()) {
    return Wrap("启用开机自启失败", out.status.error());
  }
  utils::Print("✅ 已启用开机自启\n");
  return Ok();
}

Status LinuxServiceManager::DisableAutostart() {
  if (!IsServiceInstalled()) return Error("服务未安装", ErrorKind::kNotFound);
  if (CommandOutput out = changeState("disable"); !out.status.ok()) {
    return Wrap("禁用开机自启失败", out.status.error());
  }
  utils::Print("✅ 已禁用开机自启\n");
  return Ok();
}

bool LinuxServiceManager::IsServiceInstalled() { return PathExists(service_file_path_); }

bool LinuxServiceManager::IsServiceRunning() {
  CommandOutput out = query({"is-active", name()});
  return out.status.ok() && utils::TrimSpace(out.output).find("active") != std::string_view::npos;
}

bool LinuxServiceManager::IsAutostartEnabled() {
  if (!IsServiceInstalled()) return false;
  CommandOutput out = query({"is-enabled", name()});
  return out.status.ok() && utils::TrimSpace(out.output).find("enabled") != std::string_view::npos;
}

std::string LinuxServiceManager::getDetailedServiceStatus() {
  CommandOutput out = query({"status", name()});
  if (!out.status.ok()) return "";
  for (const std::string& line : TrimmedLines(out.output)) {
    if (line.find("Active:") != std::string::npos) return std::string(utils::TrimSpace(line));
  }
  return "";
}

int LinuxServiceManager::getServicePID() {
  CommandOutput out = query({"show", name(), "--property=MainPID"});
  if (!out.status.ok()) return 0;
  for (const std::string& line : TrimmedLines(out.output)) {
    if (!line.starts_with("MainPID=")) continue;
    if (auto pid = ParseDecimal(std::string_view(line).substr(8))) return *pid;
  }
  return 0;
}

std::string LinuxServiceManager::getServiceUptime(std::chrono::system_clock::time_point now) {
  CommandOutput out = query({"show", name(), "--property=ActiveEnterTimestamp"});
  if (!out.status.ok()) return "";
  constexpr std::string_view kKey = "ActiveEnterTimestamp=";
  for (const std::string& line : TrimmedLines(out.output)) {
    if (!line.starts_with(kKey)) continue;
    if (auto since = ParseSystemdTimestamp(std::string_view(line).substr(kKey.size()))) {
      return FormatUptime(now - *since);
    }
  }
  return "";
}

ServiceStatus LinuxServiceManager::GetServiceStatus() {
  return getServiceStatusAt(std::chrono::system_clock::now());
}

ServiceStatus LinuxServiceManager::getServiceStatusAt(std::chrono::system_clock::time_point now) {
  const bool installed = IsServiceInstalled();
  ServiceStatus status;
  status.IsRunning = IsServiceRunning();
  status.Autostart = IsAutostartEnabled();
  status.Platform = "Linux";
  status.ServiceName = name();
  status.IsInstalled = installed;
  status.LastModified = now;
  if (!installed) return status;
  if (auto modified = ModificationTime(service_file_path_)) status.LastModified = *modified;
  if (std::string line = getDetailedServiceStatus(); !line.empty()) status.Status = line;
  if (!status.IsRunning) return status;
  if (int pid = getServicePID(); pid > 0) {
    status.Pid = pid;
    status.Uptime = getServiceUptime(now);
  }
  return status;
}

Result<std::vector<std::string>> LinuxServiceManager::GetServiceLogs(int lines) {
  std::vector<std::string> args = withLevel({"-u", name(), "-n", std::to_string(lines)});
  CommandOutput out = runCommand("journalctl", args);
  if (!out.status.ok()) return Wrap("读取日志失败", out.status.error());
  if (utils::IsBlank(out.output)) return std::vector<std::string>{"暂无日志"};
  return TrimmedLines(out.output);
}

Status LinuxServiceManager::FollowLogs() {
  utils::Print(
      "📋 实时跟踪服务日志 (按Ctrl+C退出):\n"
      "   服务名称: {}\n"
      "   日志命令: journalctl {}-u {} -f\n"
      "{}\n",
      name(), systemd_user_ ? "--user " : "", name(), std::string(60, '-'));
  std::vector<std::string> argv = withLevel({"-u", name(), "-f"});
  argv.insert(argv.begin(), "journalctl");
  return runLogFollower(argv);
}

}  // namespace tarnwick::service
