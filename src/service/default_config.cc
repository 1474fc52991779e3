#include "service/default_config.h"

#include "utils/path.h"
#include "utils/self.h"

namespace tarnwick::service {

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

}  // namespace tarnwick::service
