// What the systemd and launchd managers share: the detector and the live config they answer with,
// the service file whose presence means "installed", the guards that refuse to act on a service
// that is not installed, the course of starting, stopping, uninstalling and switching autostart
// (each manager supplies the platform's step), the status record, and the texts of installing and
// reading logs.
//
// Thread safety: none; one caller at a time.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/service_manager.h"

namespace tarnwick::service {

// How a manager names itself to the user.
struct ManagerNames {
  std::string_view platform;  // ServiceStatus::Platform: "Linux", "macOS"
  std::string_view service;   // the installed service in messages: "Linux systemd服务"
};

class ServiceManagerBase : public ServiceManager {
 public:
  PlatformInfo& GetPlatformInfo() final { return detector_->GetPlatformInfo(); }
  ServiceConfig& GetServiceConfig() final { return *config_; }
  // Later operations use `config`; paths computed at construction stay. A null config is
  // ignored, so the manager always has one.
  Status UpdateServiceConfig(std::shared_ptr<ServiceConfig> config) final;

  // Installed: something exists at the service file's path.
  bool IsServiceInstalled() final;
  // Not installed: never enabled.
  bool IsAutostartEnabled() final;
  // Not installed: fails with "服务未安装，请先安装服务"; running already: only a warning.
  Status StartService() final;
  // Not installed: fails with "服务未安装"; not running: only a warning.
  Status StopService() final;
  // Stops the service, then removes it. Not installed: fails with "服务未安装".
  Status UninstallService() final;
  // Not installed: fail with "服务未安装"; done: "✅ 已启用开机自启" / "✅ 已禁用开机自启".
  Status EnableAutostart() final;
  Status DisableAutostart() final;
  ServiceStatus GetServiceStatus() final;

  // The unit or agent file.
  const std::string& serviceFilePath() const { return service_file_path_; }
  // GetServiceStatus as of `now`.
  ServiceStatus getServiceStatusAt(std::chrono::system_clock::time_point now);

 protected:
  // Starts with the default config (createDefaultServiceConfig) for what `detector` has found.
  ServiceManagerBase(std::shared_ptr<PlatformDetector> detector, ManagerNames names);

  // Set once by the manager's constructor.
  void setServiceFilePath(std::string path) { service_file_path_ = std::move(path); }
  PlatformDetector& detector() { return *detector_; }
  const std::string& name() { return GetServiceConfig().ServiceName; }

  // The executable check of an install: "可执行文件路径验证失败: CAUSE".
  Status checkExecutable();
  // The first lines of the report of a successful install: the service file, name and log file.
  std::string installedText();
  // The lines of a log read by `out`: a failure as "读取日志失败: CAUSE", blank output as the one
  // line `when_blank`.
  static Result<std::vector<std::string>> logLines(const CommandOutput& out,
                                                   std::string_view when_blank);
  // Prints the heading of a followed log with `details` (whole lines) and follows `argv`.
  static Status followLogs(std::string_view details, const std::vector<std::string>& argv);

  // The platform's steps, each called on an installed service.
  // Starts a stopped service; a failure is reported as "启动服务失败: CAUSE".
  virtual Status startInstalled() = 0;
  // Stops a running service; a failure is reported as "停止服务失败: CAUSE".
  virtual Status stopRunning() = 0;
  // Turns autostart on or off; failures carry their own text.
  virtual Status setAutostart(bool enable) = 0;
  virtual bool autostartSet() = 0;
  // Removes the service, which has been asked to stop, and its file; failures carry their own
  // text.
  virtual Status removeInstalled() = 0;
  // The platform's part of a status: `status` holds the common fields already.
  virtual void addStatusDetails(ServiceStatus& status,
                                std::chrono::system_clock::time_point now) = 0;

 private:
  std::shared_ptr<PlatformDetector> detector_;
  std::shared_ptr<ServiceConfig> config_;
  ManagerNames names_;
  std::string service_file_path_;
};

}  // namespace tarnwick::service
