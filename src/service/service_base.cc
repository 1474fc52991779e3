#include "service/service_base.h"

#include <fmt/format.h>

#include "service/command_text.h"
#include "service/default_config.h"
#include "service/log_follower.h"
#include "service/service_file.h"
#include "utils/console.h"
#include "utils/trim.h"

namespace tarnwick::service {

ServiceManagerBase::ServiceManagerBase(std::shared_ptr<PlatformDetector> detector,
                                       ManagerNames names)
    : detector_(std::move(detector)),
      config_(createDefaultServiceConfig(*detector_)),
      names_(names) {}

Status ServiceManagerBase::UpdateServiceConfig(std::shared_ptr<ServiceConfig> config) {
  if (config) config_ = std::move(config);
  return Ok();
}

bool ServiceManagerBase::IsServiceInstalled() { return PathExists(service_file_path_); }

bool ServiceManagerBase::IsAutostartEnabled() { return IsServiceInstalled() && autostartSet(); }

Status ServiceManagerBase::StartService() {
  if (!IsServiceInstalled()) return Error("服务未安装，请先安装服务", ErrorKind::kNotFound);
  if (IsServiceRunning()) {
    utils::Print("⚠️ 服务已在运行中\n");
    return Ok();
  }
  if (Status s = startInstalled(); !s.ok()) return Wrap("启动服务失败", s.error());
  utils::Print("✅ 服务启动成功\n");
  return Ok();
}

Status ServiceManagerBase::StopService() {
  if (!IsServiceInstalled()) return Error("服务未安装", ErrorKind::kNotFound);
  if (!IsServiceRunning()) {
    utils::Print("⚠️ 服务未在运行\n");
    return Ok();
  }
  if (Status s = stopRunning(); !s.ok()) return Wrap("停止服务失败", s.error());
  utils::Print("✅ 服务停止成功\n");
  return Ok();
}

Status ServiceManagerBase::UninstallService() {
  if (!IsServiceInstalled()) return Error("服务未安装", ErrorKind::kNotFound);
  (void)StopService();
  TW_RETURN_IF_ERROR(removeInstalled());
  utils::Print("✅ {}卸载成功\n   已删除服务文件: {}\n", names_.service, service_file_path_);
  return Ok();
}

Status ServiceManagerBase::EnableAutostart() {
  if (!IsServiceInstalled()) return Error("服务未安装", ErrorKind::kNotFound);
  TW_RETURN_IF_ERROR(setAutostart(true));
  utils::Print("✅ 已启用开机自启\n");
  return Ok();
}

Status ServiceManagerBase::DisableAutostart() {
  if (!IsServiceInstalled()) return Error("服务未安装", ErrorKind::kNotFound);
  TW_RETURN_IF_ERROR(setAutostart(false));
  utils::Print("✅ 已禁用开机自启\n");
  return Ok();
}

ServiceStatus ServiceManagerBase::GetServiceStatus() {
  return getServiceStatusAt(std::chrono::system_clock::now());
}

ServiceStatus ServiceManagerBase::getServiceStatusAt(std::chrono::system_clock::time_point now) {
  ServiceStatus status;
  status.IsInstalled = IsServiceInstalled();
  status.IsRunning = IsServiceRunning();
  status.Autostart = IsAutostartEnabled();
  status.Platform = names_.platform;
  status.ServiceName = name();
  status.LastModified = now;
  if (status.IsInstalled) {
    if (auto modified = ModificationTime(service_file_path_)) status.LastModified = *modified;
  }
  addStatusDetails(status, now);
  return status;
}

Status ServiceManagerBase::checkExecutable() {
  if (Status s = checkExecutablePath(GetServiceConfig().ExecPath); !s.ok()) {
    return Wrap("可执行文件路径验证失败", s.error());
  }
  return Ok();
}

std::string ServiceManagerBase::installedText() {
  return fmt::format(
      "✅ {}安装成功\n"
      "   服务文件: {}\n"
      "   服务名称: {}\n"
      "   日志文件: {}\n",
      names_.service, service_file_path_, name(), GetServiceConfig().LogFile);
}

Result<std::vector<std::string>> ServiceManagerBase::logLines(const CommandOutput& out,
                                                              std::string_view when_blank) {
  if (!out.status.ok()) return Wrap("读取日志失败", out.status.error());
  if (utils::IsBlank(out.output)) return std::vector<std::string>{std::string(when_blank)};
  return TrimmedLines(out.output);
}

Status ServiceManagerBase::followLogs(std::string_view details,
                                      const std::vector<std::string>& argv) {
  utils::Print("📋 实时跟踪服务日志 (按Ctrl+C退出):\n{}{}\n", details, std::string(60, '-'));
  return runLogFollower(argv);
}

}  // namespace tarnwick::service
