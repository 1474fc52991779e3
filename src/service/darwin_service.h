// The launchd agent manager: installs the tool as a per-user launchd agent by writing a property
// list into ~/Library/LaunchAgents, drives it with launchctl, learns the process's start time from
// ps and shows the log with tail. No command needs administrator rights.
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

// What "launchctl list" says about the job NAME: the first line that contains NAME and has at
// least three fields decides whether it runs (its PID column is not "-"); the first such line
// with a PID gives it (0 when its PID column does not begin with digits).
struct LaunchctlJob {
  bool running = false;
  int pid = 0;
};
LaunchctlJob parseLaunchctlList(std::string_view output, std::string_view name);

class DarwinServiceManager : public ServiceManager {
 public:
  explicit DarwinServiceManager(std::shared_ptr<PlatformDetector> detector);

  Status DisableAutostart() override;
  Status EnableAutostart() override;
  Status FollowLogs() override;
  PlatformInfo& GetPlatformInfo() override { return base_.GetPlatformInfo(); }
  ServiceConfig& GetServiceConfig() override { return base_.GetServiceConfig(); }
  Result<std::vector<std::string>> GetServiceLogs(int lines) override;
  ServiceStatus GetServiceStatus() override;
  Status InstallService() override;
  bool IsAutostartEnabled() override;
  bool IsServiceInstalled() override;
  bool IsServiceRunning() override;
  Status RestartService() override;
  Status StartService() override;
  Status StopService() override;
  Status UninstallService() override;
  Status UpdateServiceConfig(std::shared_ptr<ServiceConfig> config) override {
    return base_.UpdateServiceConfig(std::move(config));
  }

  const std::string& launchAgentPath() const { return launch_agent_path_; }

  // The agent file text (no final line break) with RunAtLoad true or false.
  std::string generatePlistContentWithRunAtLoad(bool runAtLoad);
  std::string generatePlistContent() { return generatePlistContentWithRunAtLoad(true); }
  int getServicePID();
  // Time since process `pid` started, as of `now`; ps's own text when it cannot be read as a
  // time; "" when ps fails or prints nothing.
  std::string getServiceUptime(int pid, std::chrono::system_clock::time_point now);
  ServiceStatus getServiceStatusAt(std::chrono::system_clock::time_point now);

 private:
  Status updatePlistRunAtLoad(bool enable);
  CommandOutput launchctl(std::vector<std::string> args) { return runCommand("launchctl", args); }
  const std::string& name() { return GetServiceConfig().ServiceName; }

  BaseServiceManager base_;
  std::string launch_agent_path_;
};

std::unique_ptr<DarwinServiceManager> NewDarwinServiceManager(
    std::shared_ptr<PlatformDetector> detector);

}  // namespace tarnwick::service
