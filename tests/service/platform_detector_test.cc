#include "service/platform_detector.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "service/service_test_env.h"

namespace tarnwick::service {
namespace {

// One row of the table: the simulated machine first, then what detection must report. The defaults
// describe a bare machine, so a row names only what differs. Designated initializers must follow
// declaration order, so moving a field here breaks the rows that use it.
struct DetectionCase {
  const char* label;
  const char* os;
  // An empty string is not the same as nullopt: it creates a file with no name in it. Both lead to
  // uname -r.
  std::optional<std::string> os_release = std::nullopt;  // nullopt: no such file
  const char* systemctl = nullptr;                       // stand-in script; nullptr: not on PATH
  bool service = false;                                  // a "service" program on PATH
  bool user_dir = false;                                 // HOME/.config/systemd/user exists
  // The quoted spaces survive echo, so the expected "6.1.0-13-amd64" also proves that the output
  // is trimmed.
  const char* uname = "echo ' 6.1.0-13-amd64 '";
  const char* sw_vers = "echo 14.5";
  // Expected.
  const char* version;
  const char* mgr;
  const char* mgr_path;
  const char* recommended;
  // Stays true when no manager is found, so it means something only together with supported.
  bool user_level;
  bool autostart;
  bool supported;
  std::vector<std::string> calls;
};

// systemd 249's first version line; every "--user" command fails (no user manager).
constexpr const char* kSystemctl249 = R"(
if [ "$1" = "--user" ]; then exit 1; fi
printf 'systemd 249 (249.11-0ubuntu3)\n+PAM +AUDIT\n')";
// Ignores its arguments, so "--user" commands succeed as well. The second field of its output,
// 252, becomes the "(systemd 252)" suffix.
constexpr const char* kSystemctlUser252 = R"(printf 'systemd 252 (252.38)\n')";

TEST(PlatformDetectorTest, DetectionTable) {
  // NAME comes first on purpose: matching the wrong key would give "Ubuntu" instead of the full
  // PRETTY_NAME without its quotes.
  const std::string ubuntu = "NAME=\"Ubuntu\"\nPRETTY_NAME=\"Ubuntu 22.04.3 LTS\"\nID=ubuntu\n";
  // With a user directory, only "--user show-environment" is asked. Without one, "--user
  // --version" goes first and show-environment follows only if that succeeds. Being on PATH is
  // enough to select systemd, even when "--version" fails. In the '=' row the first PRETTY_NAME
  // wins and is cut to "Dev"; "systemd" alone has no second field, so no suffix is added.
  const DetectionCase cases[] = {
      {.label = "quoted name, systemd, user directory present, user manager answers",
       .os = "linux",
       .os_release = ubuntu,
       .systemctl = kSystemctlUser252,
       .user_dir = true,
       .version = "Ubuntu 22.04.3 LTS (systemd 252)",
       .mgr = "systemd",
       .mgr_path = "/bin/systemctl",
       .recommended = "systemd 用户级服务",
       .user_level = true,
       .autostart = true,
       .supported = true,
       .calls = {"systemctl --version", "systemctl --user show-environment"}},
      {.label = "user directory present but no user manager answers (root without a session)",
       .os = "linux",
       .os_release = ubuntu,
       .systemctl = kSystemctl249,
       .user_dir = true,
       .version = "Ubuntu 22.04.3 LTS (systemd 249)",
       .mgr = "systemd",
       .mgr_path = "/bin/systemctl",
       .recommended = "systemd 系统级服务",
       .user_level = false,
       .autostart = true,
       .supported = true,
       .calls = {"systemctl --version", "systemctl --user show-environment"}},
      {.label = "no user directory, user manager fails",
       .os = "linux",
       .os_release = ubuntu,
       .systemctl = kSystemctl249,
       .version = "Ubuntu 22.04.3 LTS (systemd 249)",
       .mgr = "systemd",
       .mgr_path = "/bin/systemctl",
       .recommended = "systemd 系统级服务",
       .user_level = false,
       .autostart = true,
       .supported = true,
       .calls = {"systemctl --version", "systemctl --user --version"}},
      {.label = "no user directory, user manager answers",
       .os = "linux",
       .os_release = "PRETTY_NAME=Debian GNU/Linux 12 (bookworm)",
       .systemctl = kSystemctlUser252,
       .version = "Debian GNU/Linux 12 (bookworm) (systemd 252)",
       .mgr = "systemd",
       .mgr_path = "/bin/systemctl",
       .recommended = "systemd 用户级服务",
       .user_level = true,
       .autostart = true,
       .supported = true,
       .calls = {"systemctl --version", "systemctl --user --version",
                 "systemctl --user show-environment"}},
      {.label = "name holding '=' is cut there; version output of one field",
       .os = "linux",
       .os_release = "ID=x\nPRETTY_NAME=\"Dev=Box 1\"\nPRETTY_NAME=Other\n",
       .systemctl = "echo systemd",
       .user_dir = true,
       .version = "Dev",
       .mgr = "systemd",
       .mgr_path = "/bin/systemctl",
       .recommended = "systemd 用户级服务",
       .user_level = true,
       .autostart = true,
       .supported = true,
       .calls = {"systemctl --version", "systemctl --user show-environment"}},
      {.label = "no os-release: uname; failing systemctl --version",
       .os = "linux",
       .systemctl = "exit 1",
       .version = "6.1.0-13-amd64",
       .mgr = "systemd",
       .mgr_path = "/bin/systemctl",
       .recommended = "systemd 系统级服务",
       .user_level = false,
       .autostart = true,
       .supported = true,
       .calls = {"uname -r", "systemctl --version", "systemctl --user --version"}},
      {.label = "os-release without a name, uname fails: sysvinit",
       .os = "linux",
       .os_release = "",
       .service = true,
       .uname = "exit 1",
       .version = "Unknown",
       .mgr = "sysvinit",
       .mgr_path = "/sbin/service",
       .recommended = "SysVInit 系统级服务",
       .user_level = false,
       .autostart = true,
       .supported = true,
       .calls = {"uname -r"}},
      {.label = "neither systemctl nor service",
       .os = "linux",
       .os_release = ubuntu,
       .version = "Ubuntu 22.04.3 LTS",
       .mgr = "unknown",
       .mgr_path = "",
       .recommended = "不支持的服务管理器",
       .user_level = true,
       .autostart = false,
       .supported = false,
       .calls = {}},
      {.label = "macOS",
       .os = "darwin",
       .version = "14.5",
       .mgr = "launchd",
       .mgr_path = "/bin/launchd",
       .recommended = "LaunchAgent (用户级服务)",
       .user_level = true,
       .autostart = true,
       .supported = true,
       .calls = {"sw_vers -productVersion"}},
      {.label = "macOS, sw_vers fails",
       .os = "darwin",
       .sw_vers = "exit 1",
       .version = "Unknown",
       .mgr = "launchd",
       .mgr_path = "/bin/launchd",
       .recommended = "LaunchAgent (用户级服务)",
       .user_level = true,
       .autostart = true,
       .supported = true,
       .calls = {"sw_vers -productVersion"}},
      {.label = "another system",
       .os = "freebsd",
       .systemctl = kSystemctl249,
       .version = "",
       .mgr = "unknown",
       .mgr_path = "",
       .recommended = "不支持的操作系统",
       .user_level = true,
       .autostart = false,
       .supported = false,
       .calls = {}},
  };
  for (const auto& c : cases) {
    // A new sandbox per row keeps programs, files and logged calls from leaking into the next one.
    Sandbox box;
    // Only the stand-ins can be found, so the machine's own systemctl or service never answers.
    box.env.Set("PATH", box.stand_ins.OnlyStandInsPath());
    if (c.systemctl) box.stand_ins.Add("systemctl", c.systemctl);
    // Needs no script: finding it on PATH selects sysvinit, and the expected calls show that it is
    // never run.
    if (c.service) box.stand_ins.Add("service");
    // Both version programs exist in every row, so asking the wrong one for this system would show
    // up in the call log.
    box.stand_ins.Add("uname", c.uname);
    box.stand_ins.Add("sw_vers", c.sw_vers);
    if (c.user_dir) std::filesystem::create_directories(box.home / ".config/systemd/user");
    // Passed to the detector even when the file is not written, so the nullopt rows meet a missing
    // file instead of the host's own os-release.
    const std::string os_release = (box.root.path() / "os-release").string();
    if (c.os_release) box.root.WriteFile("os-release", *c.os_release);

    auto detector = NewPlatformDetector(DetectorOptions{BuildPlatform{c.os, "arm64"}, os_release});
    const PlatformInfo& info = detector->Detect();
    // Detect() returns the detector's stored object, not a copy, so the reference is valid only
    // while the detector lives.
    EXPECT_EQ(&info, &detector->GetPlatformInfo()) << c.label;
    EXPECT_EQ(info.OSType, c.os) << c.label;
    EXPECT_EQ(info.Version, c.version) << c.label;
    EXPECT_EQ(info.Architecture, "arm64") << c.label;
    EXPECT_EQ(info.ServiceMgr, c.mgr) << c.label;
    EXPECT_EQ(detector->GetServiceManagerPath(), c.mgr_path) << c.label;
    EXPECT_EQ(detector->GetRecommendedServiceType(), c.recommended) << c.label;
    EXPECT_EQ(detector->IsUserLevelRecommended(), c.user_level) << c.label;
    EXPECT_EQ(info.SupportsAutostart, c.autostart) << c.label;
    EXPECT_EQ(detector->IsSupported(), c.supported) << c.label;
    // Checked after the getters have run, which also proves that they answer from stored data
    // without starting programs.
    EXPECT_EQ(box.stand_ins.Calls(), c.calls) << c.label;
  }
}

// A system without a display name of its own falls back to the raw identifier, as freebsd does.
TEST(PlatformDetectorTest, DisplayNames) {
  const struct {
    const char* os;
    const char* want;
  } cases[] = {{"darwin", "macOS"}, {"linux", "Linux"}, {"freebsd", "freebsd"}};
  for (const auto& c : cases) {
    Sandbox box;
    box.env.Set("PATH", box.stand_ins.OnlyStandInsPath());
    auto detector =
        NewPlatformDetector(DetectorOptions{BuildPlatform{c.os, "amd64"}, "/nonexistent"});
    EXPECT_EQ(detector->Detect().Platform, c.want) << c.os;
  }
}

// The compiler's macros pick the expectations, so x86_64 must map to "amd64" and aarch64 to
// "arm64". On other targets only the default options are checked.
TEST(PlatformDetectorTest, BuildPlatformIsLowerCaseGoStyle) {
  BuildPlatform build = CurrentBuildPlatform();
#if defined(__linux__)
  EXPECT_EQ(build.os_type, "linux");
#endif
#if defined(__x86_64__)
  EXPECT_EQ(build.architecture, "amd64");
#elif defined(__aarch64__)
  EXPECT_EQ(build.architecture, "arm64");
#endif
  // Options left at their defaults must describe the running build and the real os-release; the
  // other tests override them.
  EXPECT_EQ(DetectorOptions{}.build.os_type, build.os_type);
  EXPECT_EQ(DetectorOptions{}.os_release_path, "/etc/os-release");
}

// A second detection overwrites what it sets and keeps the rest.
TEST(PlatformDetectorTest, DetectAgainKeepsThePathOfAVanishedManager) {
  Sandbox box;
  box.env.Set("PATH", box.stand_ins.OnlyStandInsPath());
  box.stand_ins.Add("systemctl", kSystemctl249);
  box.root.WriteFile("os-release", "PRETTY_NAME=\"Fedora 40\"\n");
  auto detector = NewPlatformDetector(
      DetectorOptions{BuildPlatform{"linux", "amd64"}, (box.root.path() / "os-release").string()});
  EXPECT_EQ(detector->Detect().Version, "Fedora 40 (systemd 249)");
  // The same detector now finds neither systemctl nor service on its next run.
  std::filesystem::remove(box.stand_ins.BinDir() + "/systemctl");
  const PlatformInfo& again = detector->Detect();
  // Version is rebuilt from scratch, so the old systemd suffix disappears.
  EXPECT_EQ(again.Version, "Fedora 40");
  EXPECT_EQ(again.ServiceMgr, "unknown");
  // Left over from the first run. A non-empty path therefore does not show that a manager is
  // present; ServiceMgr and IsSupported() do.
  EXPECT_EQ(again.ServiceMgrPath, "/bin/systemctl");
  EXPECT_FALSE(detector->IsSupported());
}

TEST(PlatformDetectorTest, FormatPlatformInfo) {
  const struct {
    const char* os;
    const char* want;
  } cases[] = {
      {"darwin",
       "🖥️ 系统环境检测结果\n"
       "   操作系统: macOS 14.5\n"
       "   架构: arm64\n"
       "   服务管理: launchd\n"
       "   推荐方案: LaunchAgent (用户级服务)\n"
       "   用户级: true\n"
       "   支持自启: true\n"},
      {"linux",
       "🖥️ 系统环境检测结果\n"
       "   操作系统: Linux Debian 12 (systemd 249)\n"
       "   架构: arm64\n"
       "   服务管理: systemd\n"
       "   推荐方案: systemd 系统级服务\n"
       "   用户级: false\n"
       "   支持自启: true\n"},
  };
  for (const auto& c : cases) {
    Sandbox box;
    box.env.Set("PATH", box.stand_ins.OnlyStandInsPath());
    // Both rows share one setup. The system alone decides what is used: darwin asks sw_vers and
    // ignores systemctl and the os-release file.
    box.stand_ins.Add("sw_vers", "echo 14.5");
    box.stand_ins.Add("systemctl", kSystemctl249);
    box.root.WriteFile("os-release", "PRETTY_NAME=\"Debian 12\"\n");
    auto detector = NewPlatformDetector(
        DetectorOptions{BuildPlatform{c.os, "arm64"}, (box.root.path() / "os-release").string()});
    // The result can be dropped because FormatPlatformInfo() reads the stored copy.
    detector->Detect();
    EXPECT_EQ(detector->FormatPlatformInfo(), c.want) << c.os;
  }
}

}  // namespace
}  // namespace tarnwick::service
