#include "service/darwin_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <functional>

#include "service/fake_systemd.h"
#include "service/not_installed_cases.h"
#include "service/service_test_env.h"
#include "support/fd_capture.h"
#include "utils/file_util.h"
#include "utils/process.h"
#include "utils/self.h"

namespace tarnwick::service {
namespace {

constexpr const char* kName = "com.company.tarnwick";

// launchctl keeping the job's state in files: "loaded" after load, "running" after start.
constexpr const char* kLaunchctl = R"SH(
S="$STANDIN_DIR"
if [ -f "$S/fail-$1" ]; then echo "launchctl: $1 failed" >&2; exit 1; fi
case "$1" in
  load) touch "$S/loaded" ;;
  unload) rm -f "$S/loaded" "$S/running" ;;
  start) [ -f "$S/loaded" ] && touch "$S/running" ;;
  stop) rm -f "$S/running" ;;
  list)
    printf 'PID\tStatus\tLabel\n-\t0\tcom.apple.other\n'
    if [ -f "$S/running" ]; then printf '412\t0\tcom.company.tarnwick\n';
    elif [ -f "$S/loaded" ]; then printf -- '-\t0\tcom.company.tarnwick\n'; fi ;;
esac
)SH";

// The commands have to be in place before detection and construction, which may already run them.
// The recorded calls are cleared at the end so that a test sees only those it causes itself.
std::unique_ptr<DarwinServiceManager> makeManager(Sandbox& box) {
  box.stand_ins.Add("sw_vers", "echo 14.5");
  box.stand_ins.Add("launchctl", kLaunchctl);
  // Without an `lstart` file `cat` fails and so does `ps`, which is how a test plays a process
  // that cannot be found.
  box.stand_ins.Add("ps", R"(cat "$STANDIN_DIR/lstart" 2>/dev/null || exit 1)");
  // -f prints what is there and ends, so a follow test does not block.
  box.stand_ins.Add("tail", R"(if [ "$1" = -f ]; then cat "$2"; else exec /usr/bin/tail "$@"; fi)");
  // The build platform is passed in rather than taken from the host, so the macOS code is
  // exercised on other systems as well.
  auto detector = NewPlatformDetector(DetectorOptions{BuildPlatform{"darwin", "arm64"}});
  detector->Detect();
  auto manager = NewDarwinServiceManager(detector);
  box.stand_ins.ClearCalls();
  return manager;
}

// Builds the complete expected agent file, which ends without a newline. The values go in
// unescaped, so it suits only paths and arguments without XML special characters; the plistlib
// test covers the others.
std::string plistText(const std::string& exec, const std::vector<std::string>& args,
                      const char* run_at_load) {
  // The working directory and both log paths derive from the current directory, so it must be the
  // same here as when the manager made its configuration.
  const std::string cwd = *utils::CurrentDirectory();
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n"
      "    <key>Label</key>\n    <string>com.company.tarnwick</string>\n"
      "    <key>ProgramArguments</key>\n    <array>\n        <string>" +
      exec + "</string>\n";
  // With no arguments the array holds the executable alone.
  for (const auto& arg : args) text += "        <string>" + arg + "</string>\n";
  text += "    </array>\n    <key>WorkingDirectory</key>\n    <string>" + cwd +
          "</string>\n    <key>StandardOutPath</key>\n    <string>" + cwd +
          "/logs/tarnwick.log</string>\n    <key>StandardErrorPath</key>\n    <string>" + cwd +
          "/logs/tarnwick-error.log</string>\n    <key>RunAtLoad</key>\n    " + run_at_load +
          "\n    <key>KeepAlive</key>\n    <true/>\n    <key>StartInterval</key>\n"
          "    <integer>3600</integer>\n    <key>ThrottleInterval</key>\n"
          "    <integer>60</integer>\n</dict>\n</plist>";
  return text;
}

TEST(DarwinServiceTest, AgentPathAndFileText) {
  Sandbox box;
  auto m = makeManager(box);
  EXPECT_EQ(m->serviceFilePath(),
            box.home.string() + "/Library/LaunchAgents/com.company.tarnwick.plist");
  EXPECT_EQ(m->GetPlatformInfo().Platform, "macOS");
  const std::string exec = utils::ExecutablePath();
  EXPECT_EQ(m->generatePlistContent(), plistText(exec, {"--run"}, "<true/>"));
  // Only the RunAtLoad value may differ from the default text; KeepAlive stays true in both forms.
  EXPECT_EQ(m->generatePlistContentWithRunAtLoad(false), plistText(exec, {"--run"}, "<false/>"));

  testing::FdCapture out(STDOUT_FILENO);
  ASSERT_TRUE(m->InstallService().ok());
  EXPECT_EQ(out.Release(), "✅ macOS LaunchAgent服务安装成功\n   服务文件: " + m->serviceFilePath() +
                               "\n   服务名称: com.company.tarnwick\n   日志文件: " +
                               m->GetServiceConfig().LogFile +
                               "\n   提示: 用户登录时自动启动，无需管理员权限\n");
  EXPECT_EQ(*utils::ReadFile(m->serviceFilePath()), plistText(exec, {"--run"}, "<true/>"));
  struct stat st;
  ASSERT_EQ(::stat(m->serviceFilePath().c_str(), &st), 0);
  // The mask strips the file type bits and keeps the permission and special bits, so a stray
  // setuid or sticky bit would fail the test too.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // The agent file points both output streams into this directory, so it has to exist once the
  // service is installed.
  EXPECT_TRUE(std::filesystem::is_directory(box.work / "logs"));
  // Installing loads the job but does not start it explicitly; RunAtLoad and KeepAlive leave that
  // to launchd.
  EXPECT_EQ(box.stand_ins.Calls(),
            std::vector<std::string>{"launchctl load " + m->serviceFilePath()});

  // The change is made on a copy and handed back through UpdateServiceConfig; the next generated
  // text must already reflect it.
  auto config = std::make_shared<ServiceConfig>(m->GetServiceConfig());
  config->Args = {};
  ASSERT_TRUE(m->UpdateServiceConfig(config).ok());
  EXPECT_EQ(m->generatePlistContent(), plistText(exec, {}, "<true/>"));
}

// python3's plistlib reads the agent file we write and finds our keys and values.
TEST(DarwinServiceTest, PlistlibReadsTheAgentFile) {
  auto python = utils::LookPath("python3");
  if (!python.ok()) GTEST_SKIP() << "python3 is not installed";
  Sandbox box;
  auto m = makeManager(box);
  auto config = std::make_shared<ServiceConfig>(m->GetServiceConfig());
  // The blank in the path and the `<`, `&` and `>` in the argument come back unchanged only if the
  // writer escapes them as XML requires.
  config->ExecPath = "/Applications/Tarn wick/tarnwick";
  config->Args = {"--run", "--name=<a&b>"};
  ASSERT_TRUE(m->UpdateServiceConfig(config).ok());
  for (bool run_at_load : {true, false}) {
    const std::string file = (box.root.path() / "agent.plist").string();
    ASSERT_TRUE(
        utils::WriteFileTruncating(file, m->generatePlistContentWithRunAtLoad(run_at_load), 0644)
            .ok());
    utils::ProcessRequest request;
    // Sorted keys give the JSON a fixed order, so the whole file can be compared as one string,
    // and an extra or missing key shows up as well.
    request.argv = {*python, "-c",
                    "import json, plistlib, sys\n"
                    "with open(sys.argv[1], 'rb') as f: d = plistlib.load(f)\n"
                    "print(json.dumps(d, sort_keys=True))\n",
                    file};
    utils::ProcessResult result = utils::RunProcess(request);
    ASSERT_TRUE(result.status.ok()) << result.err;
    const std::string cwd = *utils::CurrentDirectory();
    EXPECT_EQ(result.out,
              std::string("{\"KeepAlive\": true, \"Label\": \"com.company.tarnwick\", "
                          "\"ProgramArguments\": [\"/Applications/Tarn wick/tarnwick\", \"--run\", "
                          "\"--name=<a&b>\"], \"RunAtLoad\": ") +
                  (run_at_load ? "true" : "false") + ", \"StandardErrorPath\": \"" + cwd +
                  "/logs/tarnwick-error.log\", \"StandardOutPath\": \"" + cwd +
                  "/logs/tarnwick.log\", \"StartInterval\": 3600, \"ThrottleInterval\": 60, "
                  "\"WorkingDirectory\": \"" +
                  cwd + "\"}\n");
  }
}

// Install, start, autostart off and on, restart, stop, uninstall: what is printed, which commands
// run, and what the agent file says.
TEST(DarwinServiceTest, WholeLife) {
  Sandbox box;
  auto m = makeManager(box);
  const std::string path = m->serviceFilePath();
  const std::string n = kName;
  // The rows form one sequence and cannot be reordered: each starts from the job state and the
  // agent file that the row before it left. Disabling finds the job running, so it stops it before
  // the unload and load; enabling then finds it stopped and issues no stop. Restart lists twice,
  // once for its stop half and once for its start half.
  const struct {
    const char* step;
    std::function<Status()> action;
    std::string printed;
    std::vector<std::string> calls;
    bool autostart_after;
  } steps[] = {
      {"install",
       [&] { return m->InstallService(); },
       "✅ macOS LaunchAgent服务安装成功\n   服务文件: " + path + "\n   服务名称: " + n +
           "\n   日志文件: " + m->GetServiceConfig().LogFile +
           "\n   提示: 用户登录时自动启动，无需管理员权限\n",
       {"launchctl load " + path},
       true},
      {"start",
       [&] { return m->StartService(); },
       "✅ 服务启动成功\n",
       {"launchctl list", "launchctl start " + n},
       true},
      {"start again",
       [&] { return m->StartService(); },
       "⚠️ 服务已在运行中\n",
       {"launchctl list"},
       true},
      {"disable",
       [&] { return m->DisableAutostart(); },
       "✅ 服务停止成功\n✅ 已禁用开机自启\n",
       {"launchctl list", "launchctl stop " + n, "launchctl unload " + path,
        "launchctl load " + path},
       false},
      {"enable",
       [&] { return m->EnableAutostart(); },
       "⚠️ 服务未在运行\n✅ 已启用开机自启\n",
       {"launchctl list", "launchctl unload " + path, "launchctl load " + path},
       true},
      {"restart",
       [&] { return m->RestartService(); },
       "⚠️ 服务未在运行\n✅ 服务启动成功\n",
       {"launchctl list", "launchctl list", "launchctl start " + n},
       true},
      {"stop",
       [&] { return m->StopService(); },
       "✅ 服务停止成功\n",
       {"launchctl list", "launchctl stop " + n},
       true},
      {"stop again",
       [&] { return m->StopService(); },
       "⚠️ 服务未在运行\n",
       {"launchctl list"},
       true},
      {"uninstall",
       [&] { return m->UninstallService(); },
       "⚠️ 服务未在运行\n✅ macOS LaunchAgent服务卸载成功\n   "
       "已删除服务文件: " +
           path + "\n",
       {"launchctl list", "launchctl unload " + path},
       false},
  };
  for (const auto& step : steps) {
    box.stand_ins.ClearCalls();
    testing::FdCapture out(STDOUT_FILENO);
    Status status = step.action();
    EXPECT_EQ(out.Release(), step.printed) << step.step;
    // The error is read only if the expectation fails, because gtest evaluates the streamed
    // message on that path alone.
    EXPECT_TRUE(status.ok()) << step.step << ": " << status.error().message();
    // The calls are compared before autostart is queried, so nothing that query might run can slip
    // into the step's list.
    EXPECT_EQ(box.stand_ins.Calls(), step.calls) << step.step;
    // Autostart follows the agent file rather than the running state: it stays true after a stop
    // and turns false once uninstalling has removed the file.
    EXPECT_EQ(m->IsAutostartEnabled(), step.autostart_after) << step.step;
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

// `running` and `pid` are checked separately because they can come from different lines: in the
// third row the idle helper line comes first and gives not running, while 99 is read from the line
// after it. A longer label that contains the name counts as a match, and the fields must be
// separated by tabs. Leading digits are enough for a pid, so `12ab` gives 12, whereas `abc` gives
// a running job with pid 0.
TEST(DarwinServiceTest, JobList) {
  const struct {
    const char* output;
    bool running;
    int pid;
  } cases[] = {
      {"PID\tStatus\tLabel\n412\t0\tcom.company.tarnwick\n", true, 412},
      {"-\t0\tcom.company.tarnwick", false, 0},
      {"-\t0\tcom.company.tarnwick.helper\n99\t0\tcom.company.tarnwick", false, 99},
      {"77\t0\tcom.company.tarnwick.helper\n-\t0\tcom.company.tarnwick", true, 77},
      {"412 com.company.tarnwick\n-\t0\tcom.company.tarnwick", false, 0},
      {"412 com.company.tarnwick", false, 0},
      {"abc\t0\tcom.company.tarnwick", true, 0},
      {"12ab\t0\tcom.company.tarnwick", true, 12},
      {"55\t0\tcom.apple.other", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    LaunchctlJob job = parseLaunchctlList(c.output, kName);
    EXPECT_EQ(job.running, c.running) << c.output;
    EXPECT_EQ(job.pid, c.pid) << c.output;
  }
}

// Writes a start time in the form of `ps -o lstart=`, in local time, so the code that parses it
// has to assume the same time zone. %e pads a one-digit day with a blank.
std::string lstart(std::chrono::system_clock::time_point when) {
  time_t seconds = std::chrono::system_clock::to_time_t(when);
  struct tm tm;
  ::localtime_r(&seconds, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &tm);
  return text;
}

TEST(DarwinServiceTest, StatusAndUptime) {
  using namespace std::chrono;
  Sandbox box;
  auto m = makeManager(box);
  // A fixed clock makes the uptimes and the fallback date exact, whatever the time of the run.
  const auto now = system_clock::from_time_t(1800000000);

  ServiceStatus missing = m->getServiceStatusAt(now);
  EXPECT_EQ(missing.Platform, "macOS");
  EXPECT_EQ(missing.ServiceName, kName);
  EXPECT_FALSE(missing.IsInstalled);
  // With no agent file to take a modification time from, the time passed in is reported instead.
  EXPECT_EQ(missing.LastModified, now);
  EXPECT_EQ(box.stand_ins.Calls(), std::vector<std::string>{"launchctl list"});

  {
    // The capture only keeps the two success messages out of the test's own output; its scope ends
    // before the checks.
    testing::FdCapture out(STDOUT_FILENO);
    ASSERT_TRUE(m->InstallService().ok());
    ASSERT_TRUE(m->StartService().ok());
  }
  // 76 hours and 7 minutes are 3 x 24 + 4 hours and 7 minutes, hence the 3 days, 4 hours and 7
  // minutes expected below.
  SetFakeState(box.stand_in_dir, "lstart", lstart(now - (hours(76) + minutes(7))) + "\n");
  box.stand_ins.ClearCalls();
  ServiceStatus running = m->getServiceStatusAt(now);
  EXPECT_TRUE(running.IsInstalled);
  EXPECT_TRUE(running.IsRunning);
  EXPECT_TRUE(running.Autostart);
  EXPECT_EQ(running.Pid, 412);
  EXPECT_EQ(running.Uptime, "3天4小时7分钟");
  EXPECT_EQ(running.Status, "");
  EXPECT_EQ(running.LastModified, std::chrono::file_clock::to_sys(
                                      std::filesystem::last_write_time(m->serviceFilePath())));
  // A job that is not installed cost one `launchctl list`; a running one costs a second list and a
  // `ps` for the pid 412 found there.
  EXPECT_EQ(box.stand_ins.Calls(),
            (std::vector<std::string>{"launchctl list", "launchctl list", "ps -p 412 -o lstart="}));

  // Seconds are dropped, so 59 of them give 0 minutes, and leading units that are zero are left
  // out. Text that is not a date is passed on with its surrounding blanks trimmed, while blank
  // output and a failing `ps` both give an empty string.
  const struct {
    std::optional<std::string> ps_output;  // nullopt: ps fails
    std::string want;
  } uptimes[] = {
      {lstart(now - seconds(59)), "0分钟"},
      {lstart(now - (hours(2) + minutes(5))), "2小时5分钟"},
      {"  not a time \n", "not a time"},
      {" \n", ""},
      {std::nullopt, ""},
  };
  for (const auto& c : uptimes) {
    // The file is removed first so that the nullopt row really leaves none and makes `ps` fail.
    ClearFakeState(box.stand_in_dir, "lstart");
    if (c.ps_output) SetFakeState(box.stand_in_dir, "lstart", *c.ps_output);
    EXPECT_EQ(m->getServiceUptime(412, now), c.want) << c.ps_output.value_or("(fails)");
  }
}

TEST(DarwinServiceTest, LogsAndFollow) {
  Sandbox box;
  auto m = makeManager(box);
  const std::string log = m->GetServiceConfig().LogFile;
  // A missing log file is not an error: the caller gets a single explanatory line, and `tail` is
  // not run at all.
  auto logs = m->GetServiceLogs(50);
  ASSERT_TRUE(logs.ok());
  EXPECT_EQ(*logs, std::vector<std::string>{"日志文件不存在: " + log});
  EXPECT_EQ(box.stand_ins.Calls(), std::vector<std::string>{});

  box.root.WriteFile("work/logs/tarnwick.log", "");
  logs = m->GetServiceLogs(50);
  ASSERT_TRUE(logs.ok());
  // Here the file exists, so `tail` does run, and its empty output is replaced by a message.
  EXPECT_EQ(*logs, std::vector<std::string>{"日志文件为空"});
  EXPECT_EQ(box.stand_ins.Calls(), std::vector<std::string>{"tail -n 50 " + log});

  box.root.WriteFile("work/logs/tarnwick.log", "one\ntwo\nthree\n");
  logs = m->GetServiceLogs(2);
  ASSERT_TRUE(logs.ok());
  EXPECT_EQ(*logs, (std::vector<std::string>{"two", "three"}));

  box.stand_ins.ClearCalls();
  testing::FdCapture out(STDOUT_FILENO);
  EXPECT_TRUE(m->FollowLogs().ok());
  EXPECT_EQ(out.Release(), "📋 实时跟踪服务日志 (按Ctrl+C退出):\n   日志文件: " + log + "\n" +
                               std::string(60, '-') + "\none\ntwo\nthree\n");
  EXPECT_EQ(box.stand_ins.Calls(), std::vector<std::string>{"tail -f " + log});

  box.stand_ins.Add("tail", "exit 1");
  logs = m->GetServiceLogs(3);
  ASSERT_FALSE(logs.ok());
  EXPECT_EQ(logs.error().message(),
            "读取日志失败: 命令执行失败: tail -n 3 " + log + ": exit status 1");
}

TEST(DarwinServiceTest, Failures) {
  // A load that fails after writing removes the agent file again.
  {
    // Each scenario has its own Sandbox, so failure switches and installed files do not leak into
    // the next one.
    Sandbox box;
    auto m = makeManager(box);
    SetFakeState(box.stand_in_dir, "fail-load");
    Status status = m->InstallService();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "加载LaunchAgent失败: 命令执行失败: launchctl load " +
                                            m->serviceFilePath() + ": exit status 1");
    EXPECT_FALSE(std::filesystem::exists(m->serviceFilePath()));
    // The rollback takes away the file alone; the LaunchAgents directory stays, as it may hold
    // other agents.
    EXPECT_TRUE(std::filesystem::is_directory(box.home / "Library/LaunchAgents"));
  }
  // A failing unload during uninstall is a warning; the file goes all the same.
  {
    Sandbox box;
    auto m = makeManager(box);
    {
      testing::FdCapture out(STDOUT_FILENO);
      ASSERT_TRUE(m->InstallService().ok());
    }
    SetFakeState(box.stand_in_dir, "fail-unload");
    testing::FdCapture out(STDOUT_FILENO);
    ASSERT_TRUE(m->UninstallService().ok());
    // The order matters: the stop attempt reports first, then the unload warning with its cause,
    // and the success lines follow only after that.
    EXPECT_EQ(
        out.Release(),
        "⚠️ 服务未在运行\n⚠️ 卸载LaunchAgent时出现警告: 命令执行失败: "
        "launchctl "
        "unload " +
            m->serviceFilePath() +
            ": exit status 1\n✅ macOS LaunchAgent服务卸载成功\n"
            "   已删除服务文件: " +
            m->serviceFilePath() + "\n");
    EXPECT_FALSE(std::filesystem::exists(m->serviceFilePath()));
  }
  // Start failure, reload failure on an autostart switch, and operations without the file.
  Sandbox box;
  auto m = makeManager(box);
  // A fatal assertion inside the helper returns from the helper alone, so this wrapper is what
  // ends the test. The helper runs before the install below because it needs a manager without an
  // agent file.
  ASSERT_NO_FATAL_FAILURE(
      ExpectRefusedWhileNotInstalled(*m, box.stand_ins, /*restart_refused=*/true));

  {
    testing::FdCapture out(STDOUT_FILENO);
    ASSERT_TRUE(m->InstallService().ok());
  }
  SetFakeState(box.stand_in_dir, "fail-start");
  Status start = m->StartService();
  ASSERT_FALSE(start.ok());
  EXPECT_EQ(start.error().message(),
            "启动服务失败: 命令执行失败: launchctl start com.company.tarnwick: exit status 1");

  // This switch is set only after the install, which needs a working load. The job was never
  // started, so disabling skips the stop, unloads the job and then fails on loading it again.
  SetFakeState(box.stand_in_dir, "fail-load");
  testing::FdCapture out(STDOUT_FILENO);
  Status disable = m->DisableAutostart();
  // The message that autostart was disabled must be missing, since the reload failed before it
  // could be printed.
  EXPECT_EQ(out.Release(), "⚠️ 服务未在运行\n");
  ASSERT_FALSE(disable.ok());
  EXPECT_EQ(disable.error().message(), "重新加载LaunchAgent失败: 命令执行失败: launchctl load " +
                                           m->serviceFilePath() + ": exit status 1");
  // The rewritten file stays, not loaded.
  EXPECT_FALSE(m->IsAutostartEnabled());
}

}  // namespace
}  // namespace tarnwick::service
