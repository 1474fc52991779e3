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

#include "service/service_base.h"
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

class DarwinServiceManager : public ServiceManagerBase {
 public:
  explicit DarwinServiceManager(std::shared_ptr<PlatformDetector> detector);

  Status FollowLogs() override;
  Result<std::vector<std::string>> GetServiceLogs(int lines) override;
  Status InstallService() override;
  bool IsServiceRunning() override;
  // Stops the agent, gives launchd a second, and starts it.
  Status RestartService() override;

  // The agent file text (no final line break) with RunAtLoad true or false.
  std::string generatePlistContentWithRunAtLoad(bool runAtLoad);
  std::string generatePlistContent() { return generatePlistContentWithRunAtLoad(true); }
  int getServicePID();
  // Time since process `pid` started, as of `now`; ps's own text when it cannot be read as a
  // time; "" when ps fails or prints nothing.
  std::string getServiceUptime(int pid, std::chrono::system_clock::time_point now);

 private:
  Status startInstalled() override { return launchctl({"start", name()}).status; }
  Status stopRunning() override { return launchctl({"stop", name()}).status; }
  // Stops the agent and loads it again with RunAtLoad set to `enable`.
  Status setAutostart(bool enable) override;
  // RunAtLoad is true in the agent file.
  bool autostartSet() override;
  Status removeInstalled() override;
  // The PID and uptime of a running agent.
  void addStatusDetails(ServiceStatus& status, std::chrono::system_clock::time_point now) override;
  CommandOutput launchctl(std::vector<std::string> args) { return runCommand("launchctl", args); }
};

std::unique_ptr<DarwinServiceManager> NewDarwinServiceManager(
    std::shared_ptr<PlatformDetector> detector);

}  // namespace tarnwick::service
