// Platform detection: which operating system we run on, which service manager it has, and whether
// a per-user service is the one to install.
//
// The operating system and architecture come from the build (CurrentBuildPlatform); everything
// else is found by looking at the system: /etc/os-release, and the programs sw_vers, uname and
// systemctl looked up on PATH. The build platform is a value handed to the detector, so the
// macOS branch can be exercised on Linux with stand-in programs.
//
// Thread safety: none; a detector is used by one caller at a time.
#pragma once

#include <memory>
#include <string>

namespace tarnwick::service {

using OSType = std::string;              // "darwin", "linux", or another system's identifier
using ServiceManagerType = std::string;  // "launchd", "systemd", "sysvinit" or "unknown"

struct PlatformInfo {
  std::string OSType;    // an OSType value
  std::string Platform;  // display name: "macOS", "Linux", otherwise the identifier
  std::string Version;
  std::string Architecture;  // lower case, e.g. "amd64", "arm64"
  std::string ServiceMgr;    // a ServiceManagerType value
  std::string ServiceMgrPath;
  std::string RecommendedType;
  bool UserLevel = false;
  bool SupportsAutostart = false;
};

// What the program was built for.
struct BuildPlatform {
  std::string os_type;       // "darwin", "linux", ...
  std::string architecture;  // "amd64", "arm64", "386", "arm", ...
};
BuildPlatform CurrentBuildPlatform();

struct DetectorOptions {
  BuildPlatform build = CurrentBuildPlatform();
  std::string os_release_path = "/etc/os-release";
};

class PlatformDetector {
 public:
  explicit PlatformDetector(DetectorOptions options = {});

  // Runs the whole detection, fills the record in place and returns it. Never fails.
  PlatformInfo& Detect();
  PlatformInfo& GetPlatformInfo() { return *info_; }
  const PlatformInfo& GetPlatformInfo() const { return *info_; }
  bool IsSupported() const;
  std::string GetServiceManagerPath() const { return info_->ServiceMgrPath; }
  std::string GetRecommendedServiceType() const { return info_->RecommendedType; }
  bool IsUserLevelRecommended() const { return info_->UserLevel; }
  // The seven-line console block "🖥️ 系统环境检测结果" ..., each line ending in "\n".
  std::string FormatPlatformInfo() const;

 private:
  void detectOSType();
  void detectPlatformInfo();
  std::string getDarwinVersion() const;
  std::string getLinuxVersion() const;
  void detectServiceManager();
  void selectBestImplementation();
  bool supportsUserLevelSystemd() const;
  // Whether the user's own systemd instance answers ("systemctl --user show-environment").
  bool userManagerAnswers() const;
  void detectAutostartSupport();

  DetectorOptions options_;
  std::shared_ptr<PlatformInfo> info_;
};

// A detector with an empty record; callers run Detect right after.
std::shared_ptr<PlatformDetector> NewPlatformDetector(DetectorOptions options = {});

}  // namespace tarnwick::service
