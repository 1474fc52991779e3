#include "service/linux_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "service/fake_systemd.h"
#include "service/not_installed_cases.h"
#include "service/service_test_env.h"
#include "support/fd_capture.h"
#include "utils/account.h"
#include "utils/file_util.h"
#include "utils/process.h"
#include "utils/self.h"

namespace tarnwick::service {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

constexpr const char* kName = "com.company.tarnwick";

// A Linux manager over the fake systemd: user level when the fake's user manager answers,
// system level (units in the sandbox's unit directory, written through sudo) when it does not.
// A started unit is looked at once, not watched for seconds.
std::unique_ptr<LinuxServiceManager> makeManager(Sandbox& box, bool user_level) {
  // The scripts and the no-user-manager file have to be in place before the manager is made,
  // because the level is settled by what the fake user manager answers. Setting that file later
  // would leave a manager that had already settled on the user level.
  AddFakeSystemd(box.stand_ins);
  box.stand_ins.AddSudo();
  if (!user_level) SetFakeState(box.stand_in_dir, "no-user-manager");
  box.root.WriteFile("os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian 12\"\n");
  // The detector reads an os-release inside the sandbox, so the outcome does not depend on the
  // distribution the tests run on.
  auto detector = NewPlatformDetector(
      DetectorOptions{BuildPlatform{"linux", "amd64"}, (box.root.path() / "os-release").string()});
  detector->Detect();
  ManagerOptions options;
  options.system_unit_dir = box.units.string();
  // Fixed to false so that system-level changes go through sudo even when the tests themselves run
  // as root. The expected command lists count on that.
  options.privileged = false;
  options.start_watch = std::chrono::milliseconds(0);
  auto manager = NewLinuxServiceManager(detector, options);
  // Drops the commands run while probing, so a test that compares Calls() right after this sees
  // its own commands and nothing else.
  box.stand_ins.ClearCalls();
  return manager;
}

// The recorded lines of one systemctl command: state changes of a system-level unit go through
// sudo (which the stand-in records, then runs systemctl); queries never do.
std::vector<std::string> systemctl(bool user_level, bool changes_state, const std::string& args) {
  if (user_level) return {"systemctl --user " + args};
  if (changes_state) return {"sudo systemctl " + args, "systemctl " + args};
  return {"systemctl " + args};
}

// Joins the parts in order. The tests compare the whole list, so an extra, missing or swapped
// command fails them.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The recorded calls with the random name of a temporary file replaced by TMP.
std::vector<std::string> withoutTempNames(std::vector<std::string> calls) {
  // The match starts at a slash and cannot cross a space, so in "sudo install -D -m 0644
  // /tmp/tarnwick-unit-a1B2c3 /units/x.service" just the source path becomes TMP and the
  // destination is still compared exactly.
  const std::regex temp(R"(/\S*/tarnwick-unit-\w{6})");
  for (std::string& call : calls) call = std::regex_replace(call, temp, "TMP");
  return calls;
}

// Holds the part after "systemctl " or "systemctl --user ". The fake picks its reply by the start
// of the property argument, --property=ActiveState, followed by a comma, so a change in the order
// of the properties would leave the query without an answer.
const std::string kStateQuery =
    std::string("show com.company.tarnwick ") + std::string(kUnitStateProperty);

// The lines the unit must hold, in this order, before its sandbox; then its [Install] section.
std::string unitCore(bool user_level, const std::string& user, const std::string& group) {
  // The current directory is read at the time of the call, so this has to run while the directory
  // the manager took its configuration from is still current.
  const std::string cwd = *utils::CurrentDirectory();
  std::string text =
      "[Unit]\nDescription=Tarnwick\nAfter=network-online.target\nWants=network-online.target\n"
      "\n[Service]\nType=simple\n";
  // A user manager already runs as its user and cannot switch to another one, so User= and Group=
  // belong in the system unit alone.
  if (!user_level) text += "User=" + user + "\nGroup=" + group + "\n";
  text += "ExecStart=" + utils::ExecutablePath() + " --run\nRestart=always\nRestartSec=10\n" +
          "WorkingDirectory=" + cwd + "\nStandardOutput=append:" + cwd +
          "/logs/tarnwick.log\nStandardError=append:" + cwd + "/logs/tarnwick-error.log\n" +
          "Environment=GIN_MODE=release\n";
  return text;
}
// The first newline ends the last line of the sandbox settings and the second makes the blank
// line. There is no newline at the end, since the text is matched against the very end of the
// unit. A user manager has no multi-user.target, so user units hang on default.target.
std::string unitInstall(bool user_level) {
  return std::string("\n\n[Install]\nWantedBy=") +
         (user_level ? "default.target" : "multi-user.target");
}

// Checks the generated text first, then installs and expects the same bytes on disk. Start and end
// of the text are compared whole, while the sandbox settings in between are checked by single
// lines, so further settings can be added there without touching this test.
TEST(LinuxServiceTest, UnitPathLevelAndFileText) {
  const struct {
    const char* label;
    bool user_level;
    std::optional<std::string> user;
  } cases[] = {
      {"user level", true, "alice"},
      {"system level", false, "alice"},
      {"system level, USER unset", false, std::nullopt},
  };
  for (const auto& c : cases) {
    Sandbox box;
    box.env.Set("USER", c.user);
    // A system unit runs as the working directory's owner, whatever USER says.
    const utils::Account owner = utils::AccountOf(::geteuid() == 0 ? 1 : ::geteuid());
    // As root, the directory is given to uid 1, so that the owner differs from the user running
    // the test and a unit naming the running user would be noticed. Otherwise the owner is simply
    // the tester, as nobody else can give files away.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(box.work.c_str(), owner.uid, owner.gid), 0);
    }
    auto manager = makeManager(box, c.user_level);
    const std::string want_path =
        c.user_level ? box.home.string() + "/.config/systemd/user/com.company.tarnwick.service"
                     : box.units.string() + "/com.company.tarnwick.service";
    EXPECT_EQ(manager->serviceFilePath(), want_path) << c.label;
    EXPECT_EQ(manager->systemdUser(), c.user_level) << c.label;
    EXPECT_EQ(manager->useSudo(), !c.user_level) << c.label;
    const std::string text = manager->generateSystemdServiceFile();
    EXPECT_TRUE(text.starts_with(unitCore(c.user_level, owner.user, owner.group)))
        << c.label << "\n"
        << text;
    EXPECT_TRUE(text.ends_with(unitInstall(c.user_level))) << c.label;
    EXPECT_NE(text.find("\nNoNewPrivileges=yes\n"), std::string::npos) << c.label;
    // Only the system manager can give the service a mount namespace of its own.
    EXPECT_EQ(text.find("\nProtectSystem=strict\n") != std::string::npos, !c.user_level);
    // ProtectSystem=strict makes the file system read-only for the service, so the working
    // directory has to be opened for writing again or the service could not change its own files.
    // The user unit has neither line.
    EXPECT_EQ(
        text.find("\nReadWritePaths=" + *utils::CurrentDirectory() + "\n") != std::string::npos,
        !c.user_level)
        << c.label;

    testing::FdCapture out(STDOUT_FILENO);
    ASSERT_TRUE(manager->InstallService().ok()) << c.label;
    out.Release();
    EXPECT_EQ(*utils::ReadFile(want_path), text);
    struct stat st;
    ASSERT_EQ(::stat(want_path.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions along with setuid, setgid and
    // sticky. Both ways of writing the unit, directly and through sudo install, must end in the
    // same mode.
    EXPECT_EQ(st.st_mode & 07777, 0644u) << c.label;
    // systemd creates a missing file for append: but not its directory, so the install has to make
    // logs before the first start.
    EXPECT_TRUE(std::filesystem::is_directory(box.work / "logs")) << c.label;
  }
}

// Run as root in another user's directory (sudo), what the install creates there is that user's:
// systemd opens the output files as root, so they are made beforehand.
TEST(LinuxServiceTest, RootInstallLeavesTheOwnersFilesToTheOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  Sandbox box;
  const utils::Account owner = utils::AccountOf(1);
  ASSERT_EQ(::chown(box.work.c_str(), owner.uid, owner.gid), 0);
  auto m = makeManager(box, false);
  testing::FdCapture out(STDOUT_FILENO);
  ASSERT_TRUE(m->InstallService().ok());
  out.Release();
  // The directory is checked as well as the files: if logs belonged to root, the owner could not
  // create or rename files in it even while owning the two logs.
  for (const char* made : {"logs", "logs/tarnwick.log", "logs/tarnwick-error.log"}) {
    struct stat st;
    ASSERT_EQ(::stat((box.work / made).c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_uid, owner.uid) << made;
  }
}

TEST(LinuxServiceTest, ExecStartTakesValuesAsTheyAre) {
  Sandbox box;
  auto manager = makeManager(box, true);
  // Starts from a copy of the current configuration, so fields not set here keep their values. The
  // text generated afterwards must follow the new object.
  auto config = std::make_shared<ServiceConfig>(manager->GetServiceConfig());
  config->ExecPath = "/opt/my apps/tarnwick";
  // With no arguments the separator after the path still stands, which is why the expected line
  // has a space before its newline.
  config->Args = {};
  ASSERT_TRUE(manager->UpdateServiceConfig(config).ok());
  EXPECT_NE(manager->generateSystemdServiceFile().find("\nExecStart=/opt/my apps/tarnwick \n"),
            std::string::npos);
}

// Install, start, enable, status, restart, stop, disable, uninstall: what is printed and which
// commands run, for both unit levels.
TEST(LinuxServiceTest, WholeLife) {
  for (bool user : {true, false}) {
    SCOPED_TRACE(user ? "user level" : "system level");
    Sandbox box;
    auto m = makeManager(box, user);
    const std::string path = m->serviceFilePath();
    const std::string log = m->GetServiceConfig().LogFile;
    const std::string n = kName;
    const std::string hint = user ? "   提示: 用户级服务，用户登录时自动启动\n"
                                    "   管理命令: systemctl --user com.company.tarnwick\n"
                                  : "   提示: 系统级服务，开机时自动启动\n"
                                    "   管理命令: sudo systemctl com.company.tarnwick\n";
    const struct {
      const char* step;
      std::function<Status()> action;
      std::string printed;
      std::vector<std::string> calls;
    } steps[] = {
        {"install", [&] { return m->InstallService(); },
         "✅ Linux systemd服务安装成功\n   服务文件: " + path + "\n   服务名称: " + n +
             "\n   日志文件: " + log + "\n" + hint + "   服务管理器: systemd\n",
         concat({user ? std::vector<std::string>{}
                      : std::vector<std::string>{"sudo install -D -m 0644 TMP " + path},
                 systemctl(user, true, "daemon-reload"), systemctl(user, true, "enable " + n),
                 user ? std::vector<std::string>{"loginctl enable-linger " +
                                                 utils::AccountOf(::geteuid()).user}
                      : std::vector<std::string>{}})},
        {"start", [&] { return m->StartService(); }, "✅ 服务启动成功\n",
         concat({systemctl(user, false, "is-active " + n), systemctl(user, false, kStateQuery),
                 systemctl(user, true, "start " + n), systemctl(user, false, kStateQuery)})},
        {"start again", [&] { return m->StartService(); }, "⚠️ 服务已在运行中\n",
         systemctl(user, false, "is-active " + n)},
        {"enable", [&] { return m->EnableAutostart(); }, "✅ 已启用开机自启\n",
         systemctl(user, true, "enable " + n)},
        {"restart", [&] { return m->RestartService(); }, "✅ 服务重启成功\n",
         concat({systemctl(user, false, kStateQuery), systemctl(user, true, "restart " + n),
                 systemctl(user, false, kStateQuery)})},
        {"stop", [&] { return m->StopService(); }, "✅ 服务停止成功\n",
         concat({systemctl(user, false, "is-active " + n), systemctl(user, true, "stop " + n)})},
        {"stop again", [&] { return m->StopService(); }, "⚠️ 服务未在运行\n",
         systemctl(user, false, "is-active " + n)},
        {"disable", [&] { return m->DisableAutostart(); }, "✅ 已禁用开机自启\n",
         systemctl(user, true, "disable " + n)},
        {"uninstall", [&] { return m->UninstallService(); },
         "⚠️ 服务未在运行\n✅ 已禁用开机自启\n✅ Linux "
         "systemd服务卸载成功\n "
         " "
         " "
         "已删除服务文件: " +
             path + "\n",
         concat({systemctl(user, false, "is-active " + n), systemctl(user, true, "disable " + n),
                 user ? std::vector<std::string>{} : std::vector<std::string>{"sudo rm -f " + path},
                 systemctl(user, true, "daemon-reload")})},
    };
    for (const auto& step : steps) {
      // Cleared for each step, so the list compared below belongs to this step alone.
      box.stand_ins.ClearCalls();
      testing::FdCapture out(STDOUT_FILENO);
      Status status = step.action();
      EXPECT_EQ(out.Release(), step.printed) << step.step;
      // The message is streamed when the check fails and not otherwise, so error() is not reached
      // on a successful status.
      EXPECT_TRUE(status.ok()) << step.step << ": " << status.error().message();
      EXPECT_EQ(withoutTempNames(box.stand_ins.Calls()), step.calls) << step.step;
      if (std::string(step.step) == "install") {
        EXPECT_TRUE(m->IsServiceInstalled());
      }
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(m->IsServiceInstalled());
  }
}

TEST(LinuxServiceTest, StatusOfRunningAndStoppedUnit) {
  Sandbox box;
  auto m = makeManager(box, true);
  {
    testing::FdCapture out(STDOUT_FILENO);
    ASSERT_TRUE(m->InstallService().ok());
  }
  const auto modified = std::filesystem::last_write_time(m->serviceFilePath());
  // This moment is 2027-01-15 08:00:00 UTC. Passing it in instead of reading the clock makes the
  // uptime and the time reported for a missing unit exact.
  const auto now = std::chrono::system_clock::from_time_t(1800000000);

  // Installed, stopped: the status command fails, so no state line; no PID query.
  box.stand_ins.ClearCalls();
  ServiceStatus stopped = m->getServiceStatusAt(now);
  EXPECT_TRUE(stopped.IsInstalled);
  EXPECT_FALSE(stopped.IsRunning);
  EXPECT_TRUE(stopped.Autostart);  // the install enabled it
  EXPECT_EQ(stopped.Platform, "Linux");
  EXPECT_EQ(stopped.ServiceName, kName);
  EXPECT_EQ(stopped.Status, "");
  EXPECT_EQ(stopped.Pid, 0);
  EXPECT_EQ(stopped.Uptime, "");
  ASSERT_TRUE(stopped.LastModified.has_value());
  // The file clock may count from another epoch than the system clock, so the two times can be
  // compared only after conversion.
  EXPECT_EQ(std::chrono::file_clock::to_sys(modified), *stopped.LastModified);
  // The fake reports inactive/dead with Result=success here. A unit that is down for that reason
  // must not carry an error text, unlike one that waits for an automatic restart.
  EXPECT_EQ(stopped.ErrorMsg, "");  // stopped, not failed
  EXPECT_EQ(box.stand_ins.Calls(),
            (std::vector<std::string>{"systemctl --user is-active com.company.tarnwick",
                                      "systemctl --user is-enabled com.company.tarnwick",
                                      "systemctl --user status com.company.tarnwick",
                                      "systemctl --user " + kStateQuery}));

  // Running and enabled, active since 3 days, 4 hours and 7 minutes before `now`.
  SetFakeState(box.stand_in_dir, "active");
  SetFakeState(box.stand_in_dir, "enabled");
  // From 03:53 on the 12th to 08:00 on the 15th is three days plus 4 hours and 7 minutes, which
  // gives the uptime expected below.
  SetFakeState(box.stand_in_dir, "since", "Tue 2027-01-12 03:53:00 UTC");  // 3d4h7m earlier
  box.stand_ins.ClearCalls();
  ServiceStatus running = m->getServiceStatusAt(now);
  EXPECT_TRUE(running.IsRunning);
  EXPECT_TRUE(running.Autostart);
  // The fake indents this line by five spaces and prints other lines before it. The manager must
  // pick out the Active: line and trim it.
  EXPECT_EQ(running.Status, "Active: active (running) since x");
  EXPECT_EQ(running.Pid, 4242);
  EXPECT_EQ(running.Uptime, "3天4小时7分钟");
  // The activation time is asked for last, after the main PID is known.
  EXPECT_EQ(box.stand_ins.Calls("systemctl").back(),
            "systemctl --user show com.company.tarnwick --property=ActiveEnterTimestamp");

  // Not installed: the moment of the query, nothing else asked after the two queries.
  ASSERT_TRUE(std::filesystem::remove(m->serviceFilePath()));
  box.stand_ins.ClearCalls();
  ServiceStatus missing = m->getServiceStatusAt(now);
  EXPECT_FALSE(missing.IsInstalled);
  // The fake's active file is still there, and is-active is asked whether or not the unit file
  // exists. A unit whose file was deleted while it ran therefore still counts as running.
  EXPECT_TRUE(missing.IsRunning);
  EXPECT_FALSE(missing.Autostart);  // no unit file: not asked
  EXPECT_EQ(missing.LastModified, now);
  EXPECT_EQ(box.stand_ins.Calls(),
            (std::vector<std::string>{"systemctl --user is-active com.company.tarnwick"}));
}

// A unit that exits as soon as it starts (systemd then waits to restart it) is no success: start
// and restart say why, with the journal's last lines, and so does the status.
TEST(LinuxServiceTest, UnitThatDoesNotStayUpIsAFailure) {
  // With crashes set, the fake's start and restart exit with 0, just as systemctl does for a
  // simple service that dies a moment later. The failure shows up solely in the state read
  // afterwards, so a manager that trusted the exit status would report success here.
  for (bool user : {true, false}) {
    SCOPED_TRACE(user ? "user level" : "system level");
    Sandbox box;
    auto m = makeManager(box, user);
    {
      testing::FdCapture out(STDOUT_FILENO);
      ASSERT_TRUE(m->InstallService().ok());
    }
    // Set after the install, which does not start the unit and so is not affected.
    SetFakeState(box.stand_in_dir, "crashes");
    SetFakeState(box.stand_in_dir, "journal",
                 "Failed to set up standard output: Permission denied\n");
    // State and result come from the show properties: activating, auto-restart and exit-code. The
    // wording code=exited, status=209/STDOUT stands in the fake's status output, while its show
    // reply has just the numbers 1 and 209.
    const std::string reason =
        "服务未能保持运行 (状态: activating/auto-restart, 结果: exit-code, code=exited, "
        "status=209/STDOUT)";
    const std::string journal =
        "\n   最近日志:\n   Failed to set up standard output: Permission denied";
    testing::FdCapture out(STDOUT_FILENO);
    Status started = m->StartService();
    Status restarted = m->RestartService();
    // Neither call may print anything: the reason travels in the returned error, so a caller that
    // prints the error shows it once.
    EXPECT_EQ(out.Release(), "");
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().message(), "启动服务失败: " + reason + journal);
    ASSERT_FALSE(restarted.ok());
    EXPECT_EQ(restarted.error().message(), "重启服务失败: " + reason + journal);

    ServiceStatus status = m->GetServiceStatus();
    EXPECT_FALSE(status.IsRunning);
    // The status carries the reason without the journal lines that start and restart add.
    EXPECT_EQ(status.ErrorMsg, reason);
    EXPECT_NE(FormatServiceStatus(status).find("   错误信息: " + reason + "\n"), std::string::npos);
  }
}

TEST(LinuxServiceTest, LingeringThatCannotBeTurnedOnOnlyWarns) {
  Sandbox box;
  auto m = makeManager(box, true);
  // The fake loginctl looks for fail- followed by its first argument, here enable-linger. The
  // install has done its own work by then, so it must still succeed and put the warning after its
  // usual text.
  SetFakeState(box.stand_in_dir, "fail-enable-linger");
  testing::FdCapture out(STDOUT_FILENO);
  ASSERT_TRUE(m->InstallService().ok());
  const std::string user = utils::AccountOf(::geteuid()).user;
  EXPECT_TRUE(out.Release().ends_with(
      "⚠️ 开启用户常驻 (linger) 失败: 命令执行失败: loginctl enable-linger " +
      user + ": exit status 1\n   提示: 退出登录后服务将停止；可运行 sudo loginctl enable-linger " +
      user + "\n"));
  // Enabling the unit and lingering are separate: the first ran through systemctl and stays in
  // force although the second failed.
  EXPECT_TRUE(m->IsAutostartEnabled());
}

TEST(LinuxServiceTest, MainPidAndActivationTime) {
  const auto now = std::chrono::system_clock::from_time_t(1800000000);
  // A value that is not a plain number is passed over and the search goes on, so "MainPID=abc"
  // followed by "MainPID=17" gives 17. A space before the digits also disqualifies a line, so
  // "MainPID= 5" gives 0, the same answer as for no PID.
  const struct {
    const char* show_output;
    int want_pid;
  } pids[] = {
      {"MainPID=4242", 4242}, {"MainPID=0", 0},  {"MainPID=abc\nMainPID=17", 17},
      {"Other=1", 0},         {"MainPID= 5", 0}, {"", 0},
  };
  for (const auto& c : pids) {
    Sandbox box;
    auto m = makeManager(box, true);
    // Replaces the whole systemctl script, which must happen after makeManager: that call needs
    // the full fake to settle the level and would overwrite a script added earlier.
    box.stand_ins.Add("systemctl", std::string("printf '%s\\n' '") + c.show_output + "'");
    EXPECT_EQ(m->getServicePID(), c.want_pid) << c.show_output;
  }
  // Counted back from 08:00:00 UTC. Seconds are cut off, so 07:59:01 gives 0 minutes, and 05:55:00
  // gives 2 hours 5 minutes with no day part. Text that is not a time gives an empty uptime rather
  // than an error.
  const struct {
    const char* value;
    const char* want;
  } uptimes[] = {
      {"2027-01-15 07:59:01", "0分钟"},  // plain form: UTC; 59 seconds before now
      {"Fri 2027-01-15 05:55:00 UTC", "2小时5分钟"},
      {"Fri 2027-01-15 05:55:00 GMT", "2小时5分钟"},
      {"n/a", ""},
      {"", ""},
      {"yesterday", ""},
  };
  for (const auto& c : uptimes) {
    Sandbox box;
    auto m = makeManager(box, true);
    SetFakeState(box.stand_in_dir, "since", c.value);
    EXPECT_EQ(m->getServiceUptime(now), c.want) << c.value;
  }
}

TEST(LinuxServiceTest, ActiveUnitWithoutMainPidAsksNoActivationTime) {
  Sandbox box;
  auto m = makeManager(box, true);
  {
    testing::FdCapture out(STDOUT_FILENO);
    ASSERT_TRUE(m->InstallService().ok());
  }
  AddFakeSystemd(box.stand_ins);
  // The manager is at user level, so the first argument is --user and the verb is the second.
  // Every show query gets MainPID=0, and is-enabled and status fail.
  box.stand_ins.Add("systemctl", R"(
case "$2" in is-active) echo active ;; show) echo MainPID=0 ;; *) exit 1 ;; esac)");
  box.stand_ins.ClearCalls();
  ServiceStatus status = m->GetServiceStatus();
  EXPECT_TRUE(status.IsRunning);
  EXPECT_EQ(status.Pid, 0);
  EXPECT_EQ(status.Uptime, "");
  // An empty uptime alone would not prove the point, since this script gives no timestamp anyway.
  // The recorded calls show that the question was not asked.
  for (const std::string& call : box.stand_ins.Calls()) {
    EXPECT_EQ(call.find("ActiveEnterTimestamp"), std::string::npos) << call;
  }
}

TEST(LinuxServiceTest, FailuresAreWrappedAndLeaveNoUnitBehind) {
  // Reload fails after the unit is written: the unit file is removed again.
  for (bool user : {true, false}) {
    Sandbox box;
    auto m = makeManager(box, user);
    // The fake checks for the fail file before acting on a verb, so the reload fails although the
    // unit file has been written by then.
    SetFakeState(box.stand_in_dir, "fail-daemon-reload");
    testing::FdCapture out(STDOUT_FILENO);
    Status status = m->InstallService();
    EXPECT_EQ(out.Release(), "");
    ASSERT_FALSE(status.ok());
    // The message is layered: the step that failed, then how the command was run, then the command
    // and its exit status. For sudo the prefix says so and the command is named without it. What
    // the fake writes to stderr is not part of the message.
    EXPECT_EQ(status.error().message(),
              user ? "重新加载systemd配置失败: 命令执行失败: systemctl --user daemon-reload: exit "
                     "status 1"
                   : "重新加载systemd配置失败: sudo命令执行失败: systemctl daemon-reload: exit "
                     "status 1");
    EXPECT_FALSE(std::filesystem::exists(m->serviceFilePath()));
    // The rollback takes away the file alone. The directory stays, as other units may live in it.
    EXPECT_TRUE(
        std::filesystem::is_directory(std::filesystem::path(m->serviceFilePath()).parent_path()));
  }

  // Each case names the state file that breaks one verb, the call that runs into it and the full
  // error text. The actions take the base class, so they go through the interface that callers
  // use.
  const struct {
    bool user_level;
    const char* fail;
    std::function<Status(ServiceManager&)> action;
    const char* want;
  } cases[] = {
      {true, "fail-start", [](ServiceManager& m) { return m.StartService(); },
       "启动服务失败: 命令执行失败: systemctl --user start com.company.tarnwick: exit status 1"},
      {false, "fail-start", [](ServiceManager& m) { return m.StartService(); },
       "启动服务失败: sudo命令执行失败: systemctl start com.company.tarnwick: exit status 1"},
      {true, "fail-enable", [](ServiceManager& m) { return m.EnableAutostart(); },
       "启用开机自启失败: 命令执行失败: systemctl --user enable com.company.tarnwick: exit status "
       "1"},
      {false, "fail-disable", [](ServiceManager& m) { return m.DisableAutostart(); },
       "禁用开机自启失败: sudo命令执行失败: systemctl disable com.company.tarnwick: exit status "
       "1"},
      {true, "fail-journal",
       [](ServiceManager& m) {
         // The logs come as a result with a value, so its error is turned into a Status here. On
         // failure the command runs twice, which does no harm because this test does not compare
         // the calls.
         return m.GetServiceLogs(5).ok() ? Ok() : m.GetServiceLogs(5).error();
       },
       "读取日志失败: 命令执行失败: journalctl --user -u com.company.tarnwick -n 5: exit status 1"},
  };
  for (const auto& c : cases) {
    Sandbox box;
    auto m = makeManager(box, c.user_level);
    {
      // Installed before the failure is set: start needs a unit file, and the install runs enable
      // itself, so fail-enable set earlier would hit the install instead of the call under test.
      testing::FdCapture out(STDOUT_FILENO);
      ASSERT_TRUE(m->InstallService().ok());
    }
    SetFakeState(box.stand_in_dir, c.fail);
    // The fake journalctl has no fail switch, and fail-journal matches no systemctl verb, so the
    // script itself is replaced.
    if (std::string(c.fail) == "fail-journal") box.stand_ins.Add("journalctl", "exit 1");
    testing::FdCapture out(STDOUT_FILENO);
    Status status = c.action(*m);
    EXPECT_EQ(out.Release(), "") << c.want;
    ASSERT_FALSE(status.ok()) << c.want;
    EXPECT_EQ(status.error().message(), c.want);
  }
}

TEST(LinuxServiceTest, WithoutUnitFile) {
  Sandbox box;
  auto m = makeManager(box, false);
  // A fatal assertion inside the helper ends just the helper. This wrapper ends the test too, so
  // the part below does not run on a manager in an unexpected state.
  ASSERT_NO_FATAL_FAILURE(
      ExpectRefusedWhileNotInstalled(*m, box.stand_ins, /*restart_refused=*/false));

  // Restart does not look at the unit file: systemd decides.
  SetFakeState(box.stand_in_dir, "fail-restart");
  // Getting systemctl's own failure back proves that the command was reached, where a refusal for
  // a missing unit would have come before it.
  Status restart = m->RestartService();
  ASSERT_FALSE(restart.ok());
  EXPECT_EQ(
      restart.error().message(),
      "重启服务失败: sudo命令执行失败: systemctl restart com.company.tarnwick: exit status 1");
}

TEST(LinuxServiceTest, LogsAndFollow) {
  Sandbox box;
  auto m = makeManager(box, true);
  // There is no journal file yet, so the fake prints nothing and exits with 0. Empty output is a
  // success and yields one placeholder line instead of an empty list.
  auto logs = m->GetServiceLogs(50);
  ASSERT_TRUE(logs.ok());
  EXPECT_EQ(*logs, std::vector<std::string>{"暂无日志"});
  EXPECT_EQ(box.stand_ins.Calls(),
            std::vector<std::string>{"journalctl --user -u com.company.tarnwick -n 50"});

  // The fake prints the file whole, whatever number is asked for. Blank lines are dropped and the
  // rest trimmed at both ends, so these four lines come back as two.
  SetFakeState(box.stand_in_dir, "journal", "\n  line one\nline two  \n\n");
  logs = m->GetServiceLogs(2);
  ASSERT_TRUE(logs.ok());
  EXPECT_EQ(*logs, (std::vector<std::string>{"line one", "line two"}));

  for (bool user : {true, false}) {
    Sandbox level_box;
    auto lm = makeManager(level_box, user);
    SetFakeState(level_box.stand_in_dir, "journal", "followed line\n");
    testing::FdCapture out(STDOUT_FILENO);
    // The fake prints its journal and exits, so the call returns, while a real journalctl -f runs
    // until it is interrupted. The header is expected before the followed line, so it has to be
    // out before the child process writes to the same descriptor. Reading the journal takes no
    // sudo at either level.
    EXPECT_TRUE(lm->FollowLogs().ok());
    EXPECT_EQ(out.Release(),
              std::string("📋 实时跟踪服务日志 (按Ctrl+C退出):\n"
                          "   服务名称: com.company.tarnwick\n") +
                  (user ? "   日志命令: journalctl --user -u com.company.tarnwick -f\n"
                        : "   日志命令: journalctl -u com.company.tarnwick -f\n") +
                  std::string(60, '-') + "\nfollowed line\n");
    EXPECT_EQ(level_box.stand_ins.Calls(),
              std::vector<std::string>{user ? "journalctl --user -u com.company.tarnwick -f"
                                            : "journalctl -u com.company.tarnwick -f"});
  }
}

TEST(LinuxServiceTest, UpdatedConfigNamesCommandsButKeepsThePath) {
  Sandbox box;
  auto m = makeManager(box, true);
  const std::string path = m->serviceFilePath();
  auto config = std::make_shared<ServiceConfig>(m->GetServiceConfig());
  config->ServiceName = "org.example.other";
  ASSERT_TRUE(m->UpdateServiceConfig(config).ok());
  // Comparing addresses shows that the manager keeps the object it was given and makes no copy, so
  // later changes made through config reach the manager as well.
  EXPECT_EQ(&m->GetServiceConfig(), config.get());
  // The path stays as it was when the manager was made, while the commands below use the new name.
  // Restart suits this check because it works without an installed unit file.
  EXPECT_EQ(m->serviceFilePath(), path);
  testing::FdCapture out(STDOUT_FILENO);
  EXPECT_TRUE(m->RestartService().ok());
  const std::string state_query =
      std::string("systemctl --user show org.example.other ") + std::string(kUnitStateProperty);
  EXPECT_EQ(box.stand_ins.Calls(),
            (std::vector<std::string>{state_query, "systemctl --user restart org.example.other",
                                      state_query}));
}

// systemd's own parser accepts the unit we write.
TEST(LinuxServiceTest, SystemdAnalyzeVerifiesTheUnit) {
  // Looked up before any sandbox is set up, so it is the machine's real tool that gets run.
  auto analyze = utils::LookPath("systemd-analyze");
  if (!analyze.ok()) GTEST_SKIP() << "systemd-analyze is not installed";
  for (bool user : {true, false}) {
    Sandbox box;
    auto m = makeManager(box, user);
    auto config = std::make_shared<ServiceConfig>(m->GetServiceConfig());
    // verify also complains when the program in ExecStart cannot be found, so the path is one that
    // ordinary systems have.
    config->ExecPath = "/bin/true";
    ASSERT_TRUE(m->UpdateServiceConfig(config).ok());
    box.env.Set("USER", "root");  // a user that exists everywhere
    const auto dir = box.root.path() / "verify";
    std::filesystem::create_directories(dir);
    // systemd takes the type of a unit from the suffix of its file name, so the file must end in
    // .service to be read as a service.
    const std::string unit = (dir / "com.company.tarnwick.service").string();
    ASSERT_TRUE(utils::WriteFileTruncating(unit, m->generateSystemdServiceFile(), 0644).ok());

    utils::ProcessRequest request;
    // --man=no: the unit names no documentation pages to look up. --user checks a user-level
    // unit as the user instance would load it; that instance's set-up wants a runtime directory
    // (XDG_RUNTIME_DIR), which a test machine without a login session lacks, so it gets a fresh
    // one. No running systemd is needed. SYSTEMD_LOG_LEVEL=warning keeps informational notices
    // out and lets warnings (an unknown key, say) through, so any output is a complaint.
    request.argv = {*analyze, "verify", "--man=no"};
    if (user) request.argv.push_back("--user");
    request.argv.push_back(unit);
    const auto runtime_dir = box.root.path() / "runtime";
    std::filesystem::create_directories(runtime_dir);
    // Owner-only access is what the XDG rules ask of a runtime directory, whatever the umask made
    // of it on creation.
    std::filesystem::permissions(runtime_dir, std::filesystem::perms::owner_all);
    request.env = {{"SYSTEMD_LOG_LEVEL", "warning"}, {"XDG_RUNTIME_DIR", runtime_dir.string()}};
    // systemd-analyze writes its complaints to stderr, and merging puts them into result.out,
    // where the checks below look.
    request.merge_stderr = true;
    utils::ProcessResult result = utils::RunProcess(request);
    EXPECT_TRUE(result.status.ok()) << (user ? "user: " : "system: ") << result.out;
    // A warning can leave the exit status at 0, so the output has to be empty as well.
    EXPECT_EQ(result.out, "") << (user ? "user" : "system");
  }
}

// systemd's own rating of the system unit's sandbox, for a service account as the owner: "OK"
// or better (at most 2.5 of 10).
TEST(LinuxServiceTest, SystemUnitExposureIsLow) {
  auto analyze = utils::LookPath("systemd-analyze");
  if (!analyze.ok()) GTEST_SKIP() << "systemd-analyze is not installed";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the working directory away";
  Sandbox box;
  const utils::Account owner = utils::AccountOf(1);  // "daemon" on Debian: exists everywhere
  // The unit's User= follows the owner of the working directory. Left to root, the unit would be
  // rated as a service running as root, which counts heavily against it.
  ASSERT_EQ(::chown(box.work.c_str(), owner.uid, owner.gid), 0);
  auto m = makeManager(box, false);
  const auto dir = box.root.path() / "security";
  std::filesystem::create_directories(dir);
  const std::string unit = (dir / "com.company.tarnwick.service").string();
  ASSERT_TRUE(utils::WriteFileTruncating(unit, m->generateSystemdServiceFile(), 0644).ok());

  utils::ProcessRequest request;
  // Offline mode rates the file at the given path without asking a running systemd, so the unit
  // need not be installed.
  request.argv = {*analyze, "security", "--offline=yes", "--no-pager", unit};
  // Colours are off because escape codes around the number would keep the pattern below from
  // matching.
  request.env = {{"SYSTEMD_LOG_LEVEL", "err"}, {"SYSTEMD_COLORS", "0"}};
  request.merge_stderr = true;
  utils::ProcessResult result = utils::RunProcess(request);
  std::smatch level;
  // From "Overall exposure level for com.company.tarnwick.service: 1.8 OK" the group takes 1.8,
  // which passes the limit. If the line is absent the test fails and shows the output. The match
  // points into result.out, so that string must stay unchanged until the number is read.
  ASSERT_TRUE(std::regex_search(result.out, level,
                                std::regex(R"(Overall exposure level for \S+: (\d+\.\d))")))
      << result.out;
  EXPECT_LE(std::stod(level[1]), 2.5) << result.out;
}

}  // namespace
}  // namespace tarnwick::service
