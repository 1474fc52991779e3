/*
 * Works out which system this is and which kind of service suits it, by combining values fixed at
 * build time with probes of the running machine: files, PATH lookups and short commands. Detect
 * fills one shared PlatformInfo in steps, and later steps read what earlier ones wrote. A failed
 * probe raises no error but leaves a value such as "Unknown" or false behind. IsSupported and
 * FormatPlatformInfo only read the record, so they are meaningful after Detect.
 */
#include "service/platform_detector.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdlib>

#include "service/command_text.h"
#include "utils/file_util.h"
#include "utils/process.h"
#include "utils/trim.h"

namespace tarnwick::service {
namespace {

// Runs `argv` (the program looked up on PATH) and returns its standard output trimmed of
// surrounding white space; nullopt when it cannot be started or ends with a non-zero status.
std::optional<std::string> commandOutput(std::vector<std::string> argv) {
  utils::ProcessRequest request;
  request.argv = std::move(argv);
  request.stderr_mode = utils::StreamMode::kNull;
  utils::ProcessResult result = utils::RunProcess(request);
  if (!result.status.ok()) return std::nullopt;
  return std::string(utils::TrimSpace(result.out));
}

bool onPath(std::string_view name) { return utils::LookPath(name).ok(); }

std::string displayName(const std::string& os_type) {
  if (os_type == "darwin") return "macOS";
  if (os_type == "linux") return "Linux";
  return os_type;
}

}  // namespace

BuildPlatform CurrentBuildPlatform() {
  BuildPlatform build;
#if defined(__APPLE__)
  build.os_type = "darwin";
#elif defined(__linux__)
  build.os_type = "linux";
#elif defined(__FreeBSD__)
  build.os_type = "freebsd";
#elif defined(__OpenBSD__)
  build.os_type = "openbsd";
#elif defined(__NetBSD__)
  build.os_type = "netbsd";
#else
  build.os_type = "unknown";
#endif

#if defined(__x86_64__)
  build.architecture = "amd64";
#elif defined(__aarch64__)
  build.architecture = "arm64";
#elif defined(__i386__)
  build.architecture = "386";
#elif defined(__arm__)
  build.architecture = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  build.architecture = "riscv64";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Little-endian is tested first, because __powerpc64__ is defined for both byte orders and the
  // plain test below would otherwise take ppc64le machines too.
  build.architecture = "ppc64le";
#elif defined(__powerpc64__)
  build.architecture = "ppc64";
#elif defined(__s390x__)
  build.architecture = "s390x";
#elif defined(__loongarch64)
  build.architecture = "loong64";
#else
  build.architecture = "unknown";
#endif
  return build;
}

// The record exists from the start, and its OSType stays empty until Detect runs, which tells
// callers that nothing has been detected yet.
PlatformDetector::PlatformDetector(DetectorOptions options)
    : options_(std::move(options)), info_(std::make_shared<PlatformInfo>()) {}

std::shared_ptr<PlatformDetector> NewPlatformDetector(DetectorOptions options) {
  return std::make_shared<PlatformDetector>(std::move(options));
}

// The order matters: the system type steers the later steps, the version must be set before
// detectServiceManager appends to it, and the service manager must be known before a level is
// chosen. On Linux the version is assigned afresh each time, so a second Detect does not append
// the systemd suffix twice.
PlatformInfo& PlatformDetector::Detect() {
  detectOSType();
  detectPlatformInfo();
  detectServiceManager();
  selectBestImplementation();
  detectAutostartSupport();
  return *info_;
}

bool PlatformDetector::IsSupported() const {
  if (info_->OSType == "darwin") return true;
  if (info_->OSType == "linux") return info_->ServiceMgr != "unknown";
  return false;
}

void PlatformDetector::detectOSType() {
  info_->OSType = options_.build.os_type;
  info_->Platform = displayName(info_->OSType);
}

void PlatformDetector::detectPlatformInfo() {
  if (info_->OSType == "darwin") {
    info_->Version = getDarwinVersion();
  } else if (info_->OSType == "linux") {
    info_->Version = getLinuxVersion();
  }
  info_->Architecture = options_.build.architecture;
  // A first assumption, which selectBestImplementation replaces on Linux when it finds systemd or
  // SysVinit.
  info_->UserLevel = true;
}

std::string PlatformDetector::getDarwinVersion() const {
  return commandOutput({"sw_vers", "-productVersion"}).value_or("Unknown");
}

std::string PlatformDetector::getLinuxVersion() const {
  if (auto text = utils::ReadFile(options_.os_release_path); text.ok()) {
    for (const std::string& line : SplitString(*text, '\n')) {
      if (!line.starts_with("PRETTY_NAME=")) continue;
      // The value ends at the next "=", so a name holding one is cut there.
      std::string value = SplitString(line, '=')[1];
      // Strips the quotes at both ends: in "Ab", quotes included, first is 1 and the last other
      // character is at 2, so two characters are kept. A value that is empty or all quotes returns
      // "" without trying uname.
      size_t first = value.find_first_not_of('"');
      if (first == std::string::npos) return "";
      return value.substr(first, value.find_last_not_of('"') - first + 1);
    }
  }
  // Reached when the file cannot be read or has no PRETTY_NAME line; the kernel release then
  // serves as the version.
  return commandOutput({"uname", "-r"}).value_or("Unknown");
}

void PlatformDetector::detectServiceManager() {
  if (info_->OSType == "linux") {
    // systemctl is looked for first, because systemd hosts often have a service command as well.
    if (onPath("systemctl")) {
      info_->ServiceMgr = "systemd";
      info_->ServiceMgrPath = "/bin/systemctl";
      if (auto out = commandOutput({"systemctl", "--version"})) {
        // commandOutput trimmed the text; the first line's second field is systemd's version.
        const std::string first_line = SplitString(*out, '\n')[0];
        // "systemd 252 (252.5)" has 252 as its second field, so a version of "Debian 12" becomes
        // "Debian 12 (systemd 252)". With fewer than two fields the version stays as it was.
        auto fields = Fields(first_line);
        if (fields.size() >= 2) info_->Version += fmt::format(" (systemd {})", fields[1]);
      }
    } else if (onPath("service")) {
      info_->ServiceMgr = "sysvinit";
      info_->ServiceMgrPath = "/sbin/service";
    } else {
      info_->ServiceMgr = "unknown";
    }
  } else if (info_->OSType == "darwin") {
    info_->ServiceMgr = "launchd";
    info_->ServiceMgrPath = "/bin/launchd";
  } else {
    info_->ServiceMgr = "unknown";
  }
}

void PlatformDetector::selectBestImplementation() {
  PlatformInfo& info = *info_;
  if (info.OSType == "linux") {
    if (info.ServiceMgr == "systemd") {
      // A user unit needs the user's own manager to talk to: as root without a login session
      // (sudo -i, su, cron) systemctl --user works but no manager answers it.
      info.UserLevel = supportsUserLevelSystemd() && userManagerAnswers();
      info.RecommendedType = info.UserLevel ? "systemd 用户级服务" : "systemd 系统级服务";
    } else if (info.ServiceMgr == "sysvinit") {
      info.RecommendedType = "SysVInit 系统级服务";
      info.UserLevel = false;
    } else {
      info.RecommendedType = "不支持的服务管理器";
    }
  } else if (info.OSType == "darwin") {
    info.RecommendedType = "LaunchAgent (用户级服务)";
    info.UserLevel = true;
  } else {
    info.RecommendedType = "不支持的操作系统";
  }
}

// An existing unit directory is enough. Otherwise systemctl must accept --user, which with
// --version needs no running manager; that question is left to userManagerAnswers. An unset HOME
// makes the path start at the root.
bool PlatformDetector::supportsUserLevelSystemd() const {
  const char* home = std::getenv("HOME");
  std::string user_dir = std::string(home != nullptr ? home : "") + "/.config/systemd/user";
  struct stat st;
  if (::stat(user_dir.c_str(), &st) == 0) return true;
  if (!onPath("systemctl")) return false;
  utils::ProcessRequest request;
  request.argv = {"systemctl", "--user", "--version"};
  request.stdout_mode = utils::StreamMode::kNull;
  request.stderr_mode = utils::StreamMode::kNull;
  return utils::RunProcess(request).status.ok();
}

// show-environment has to fetch its answer from the user's manager, so its exit status shows
// whether one is running and can be reached.
bool PlatformDetector::userManagerAnswers() const {
  utils::ProcessRequest request;
  request.argv = {"systemctl", "--user", "show-environment"};
  request.stdout_mode = utils::StreamMode::kNull;
  request.stderr_mode = utils::StreamMode::kNull;
  return utils::RunProcess(request).status.ok();
}

void PlatformDetector::detectAutostartSupport() {
  const PlatformInfo& info = *info_;
  info_->SupportsAutostart =
      info.OSType == "darwin" ||
      (info.OSType == "linux" && (info.ServiceMgr == "systemd" || info.ServiceMgr == "sysvinit"));
}

std::string PlatformDetector::FormatPlatformInfo() const {
  const PlatformInfo& info = *info_;
  return fmt::format(
      "🖥️ 系统环境检测结果\n"
      "   操作系统: {} {}\n"
      "   架构: {}\n"
      "   服务管理: {}\n"
      "   推荐方案: {}\n"
      "   用户级: {}\n"
      "   支持自启: {}\n",
      info.Platform, info.Version, info.Architecture, info.ServiceMgr, info.RecommendedType,
      info.UserLevel, info.SupportsAutostart);
}

}  // namespace tarnwick::service
