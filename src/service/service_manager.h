// The system service model: the ServiceManager interface behind which the launchd agent manager
// (macOS) and the systemd unit manager (Linux) install, start, stop, inspect and remove the tool
// as a service; the service description and status records; the managers' options; and the
// command runners the managers share. What the managers have in common is ServiceManagerBase
// (service_base.h); CreateServiceManager (manager_factory.h) picks one for the platform.
//
// Messages that managers print go to standard output through utils::Print; failures are returned
// as error values and printed by the callers.
//
// Thread safety: none; a manager lives for one command or one visit to the service menu and is
// used by one caller at a time.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/platform_detector.h"
#include "utils/error.h"

namespace tarnwick::service {

// The service to install. Only ServiceName, Description, ExecPath, Args, WorkingDir, LogFile and
// ErrorFile are read by the managers; the rest describe the service to callers.
struct ServiceConfig {
  std::string ServiceName;
  std::string DisplayName;
  std::string Description;
  std::string Platform;
  std::string ExecPath;
  std::vector<std::string> Args;
  std::string WorkingDir;
  std::string LogFile;
  std::string ErrorFile;
  bool UserLevel = false;
  bool Autostart = false;
  std::string RestartPolicy;
  std::map<std::string, std::string> Environment;
};

struct ServiceStatus {
  std::string Platform;  // "macOS" or "Linux"
  std::string ServiceName;
  bool IsInstalled = false;
  bool IsRunning = false;
  bool Autostart = false;
  // The service file's modification time, or the moment of the query; nullopt = the zero time.
  std::optional<std::chrono::system_clock::time_point> LastModified;
  int Pid = 0;
  std::string Uptime;
  std::string Status;
  std::string ErrorMsg;
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;

  virtual Status DisableAutostart() = 0;
  virtual Status EnableAutostart() = 0;
  virtual Status FollowLogs() = 0;
  virtual PlatformInfo& GetPlatformInfo() = 0;
  virtual ServiceConfig& GetServiceConfig() = 0;
  virtual Result<std::vector<std::string>> GetServiceLogs(int lines) = 0;
  virtual ServiceStatus GetServiceStatus() = 0;
  virtual Status InstallService() = 0;
  virtual bool IsAutostartEnabled() = 0;
  virtual bool IsServiceInstalled() = 0;
  virtual bool IsServiceRunning() = 0;
  virtual Status RestartService() = 0;
  virtual Status StartService() = 0;
  virtual Status StopService() = 0;
  virtual Status UninstallService() = 0;
  virtual Status UpdateServiceConfig(std::shared_ptr<ServiceConfig> config) = 0;
};

// Where the managers put their files; tests point these into temporary directories.
struct ManagerOptions {
  DetectorOptions detector;
  // Directory of system-level systemd units.
  std::string system_unit_dir = "/etc/systemd/system";
  // Whether this process may write system-level unit files itself; otherwise it writes them
  // through sudo. nullopt: whether it runs as root.
  std::optional<bool> privileged;
  // How long a started systemd unit is watched for staying up.
  std::chrono::milliseconds start_watch = std::chrono::seconds(3);
};

// Creates the directory of `logPath` with missing parents (0755).
Status ensureLogDirectory(const std::string& logPath);
// Passes when something exists at `path` (relative paths are taken under the current
// directory); neither its kind nor its permissions are examined. Fails with "可执行文件路径为空",
// "可执行文件不存在: PATH" (kind kNotFound), "无法访问可执行文件: CAUSE" or
// "无法获取当前工作目录: CAUSE".
Status checkExecutablePath(const std::string& path);

// A finished command: everything it printed on standard output and standard error, in the order
// written, and its outcome. A failure reads "命令执行失败: NAME ARGS: CAUSE" (runCommand) or
// "sudo命令执行失败: NAME ARGS: CAUSE" (runCommandWithSudo); the output is kept either way.
struct CommandOutput {
  std::string output;
  Status status;
};
CommandOutput runCommand(const std::string& name, const std::vector<std::string>& args);
CommandOutput runCommandWithSudo(const std::string& name, const std::vector<std::string>& args);

// The status block "📊 当前服务状态" ... ending with the rule line and "\n".
std::string FormatServiceStatus(const ServiceStatus& status);

}  // namespace tarnwick::service
