#include "service/linux_service.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "service/command_text.h"
#include "service/service_file.h"
#include "service/start_time.h"
#include "service/systemd_unit.h"
#include "service/uptime.h"
#include "utils/console.h"
#include "utils/file_util.h"
#include "utils/path.h"
#include "utils/process.h"
#include "utils/self.h"
#include "utils/trim.h"
#include "utils/unique_fd.h"

namespace tarnwick::service {
namespace {

// Gives base_ a detector that has a record: an empty OSType means that Detect has not run yet. An
// existing record is kept, which saves running the probing commands again. The pointer must not be
// null.
std::shared_ptr<PlatformDetector> detected(std::shared_ptr<PlatformDetector> detector) {
  if (detector->GetPlatformInfo().OSType.empty()) detector->Detect();
  return detector;
}

constexpr auto kWatchInterval = std::chrono::milliseconds(100);
constexpr int kJournalLinesOnFailure = 10;

// Creates `path` empty (0644) when it does not exist yet and reports whether it did.
bool createIfMissing(const std::string& path) {
  // O_EXCL makes the call fail when the file exists, so an old log keeps its content, owner and
  // mode. An invalid descriptor means either that or a failed creation.
  utils::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  return fd.valid();
}

}  // namespace

LinuxServiceManager::LinuxServiceManager(std::shared_ptr<PlatformDetector> detector,
                                         const ManagerOptions& options)
    : ServiceManagerBase(detected(std::move(detector)), {"Linux", "Linux systemd服务"}),
      privileged_(options.privileged.value_or(::geteuid() == 0)),
      start_watch_(options.start_watch) {
  const PlatformInfo& info = GetPlatformInfo();
  const std::string file_name = name() + ".service";
  if (info.ServiceMgr == "systemd" && info.UserLevel) {
    auto home = utils::HomeDirectory();
    setServiceFilePath(utils::JoinPath(
        {home.ok() ? *home : std::string(), ".config", "systemd", "user", file_name}));
    systemd_user_ = true;
    use_sudo_ = false;
  } else {
    setServiceFilePath(options.system_unit_dir + "/" + file_name);
    systemd_user_ = false;
    use_sudo_ = true;
  }
}

std::unique_ptr<LinuxServiceManager> NewLinuxServiceManager(
    std::shared_ptr<PlatformDetector> detector, const ManagerOptions& options) {
  return std::make_unique<LinuxServiceManager>(std::move(detector), options);
}

std::vector<std::string> LinuxServiceManager::withLevel(std::vector<std::string> args) const {
  if (systemd_user_) args.insert(args.begin(), "--user");
  return args;
}

CommandOutput LinuxServiceManager::changeState(const std::string& verb) {
  std::vector<std::string> args = withLevel({verb});
  // daemon-reload concerns the whole manager and takes no unit name; the other verbs act on this
  // unit, as in "systemctl --user start NAME".
  if (verb != "daemon-reload") args.push_back(name());
  return use_sudo_ ? runCommandWithSudo("systemctl", args) : runCommand("systemctl", args);
}

CommandOutput LinuxServiceManager::query(std::vector<std::string> args) {
  return runCommand("systemctl", withLevel(std::move(args)));
}

utils::Account LinuxServiceManager::serviceAccount() {
  // Whoever owns the service's directory, never root by accident: under sudo that is the
  // invoking user's directory owner, not root.
  auto owner = utils::OwnerOf(GetServiceConfig().WorkingDir);
  return owner ? *owner : utils::AccountOf(::geteuid());
}

std::string LinuxServiceManager::generateSystemdServiceFile() {
  const ServiceConfig& config = GetServiceConfig();
  // A user unit gets no account, since the user's own manager runs it under that user. A system
  // unit that named none would run as root.
  if (systemd_user_) return SystemdUnitText(config, nullptr);
  const utils::Account account = serviceAccount();
  UnitAccount unit_account{account.user, account.group};
  return SystemdUnitText(config, &unit_account);
}

Status LinuxServiceManager::writeUnitFile(const std::string& text) {
  if (!writesThroughSudo()) return WriteServiceFile(serviceFilePath(), text);
  // The system unit directory belongs to root: the text goes to a file of ours first, which
  // sudo then installs with the unit's permission (creating the directory where it is missing).
  std::string temp = utils::JoinPath({utils::TempDirectory(), "tarnwick-unit-XXXXXX"});
  utils::UniqueFd fd(::mkstemp(temp.data()));
  if (!fd.valid()) return utils::SystemError("mkstemp", temp, errno);
  Status written = utils::WriteAll(fd.get(), text, temp);
  fd.Reset();
  if (written) {
    CommandOutput out =
        runCommandWithSudo("install", {"-D", "-m", "0644", temp, serviceFilePath()});
    written = out.status;
  }
  ::unlink(temp.c_str());
  return written;
}

Status LinuxServiceManager::removeUnitFile() {
  if (!writesThroughSudo()) return RemoveFileIfPresent(serviceFilePath());
  return runCommandWithSudo("rm", {"-f", serviceFilePath()}).status;
}

void LinuxServiceManager::createOutputFiles() {
  // By the owner, or by root (who hands them back); anyone else leaves them to systemd.
  const uid_t self = ::geteuid();
  if (self != 0 && self != serviceAccount().uid) return;
  const ServiceConfig& config = GetServiceConfig();
  for (const std::string* file : {&config.LogFile, &config.ErrorFile}) createIfMissing(*file);
}

Status LinuxServiceManager::InstallService() {
  PlatformInfo& info = GetPlatformInfo();
  if (info.OSType.empty()) detector().Detect();
  const ServiceConfig& config = GetServiceConfig();

  TW_RETURN_IF_ERROR(checkExecutable());
  if (!writesThroughSudo()) {
    if (Status s = utils::MakeDirAll(utils::DirName(serviceFilePath()), 0755); !s.ok()) {
      return Wrap("创建服务目录失败", s.error());
    }
  }
  {
    // What root makes here on the owner's behalf (sudo) goes to the owner, who the unit runs as.
    utils::HandBackNewFiles hand_back(
        config.WorkingDir, {utils::DirName(config.LogFile), config.LogFile, config.ErrorFile});
    if (Status s = ensureLogDirectory(config.LogFile); !s.ok()) {
      return Wrap("创建日志目录失败", s.error());
    }
    // systemd opens a system unit's output files as root, before it turns into the owner, so
    // it would make them root's: they are made here.
    if (!systemd_user_) createOutputFiles();
  }
  if (Status s = writeUnitFile(generateSystemdServiceFile()); !s.ok()) {
    return Wrap("写入服务文件失败", s.error());
  }
  if (CommandOutput reload = changeState("daemon-reload"); !reload.status.ok()) {
    // A unit that systemd has not read is not installed: leave nothing behind.
    (void)removeUnitFile();
    return Wrap("重新加载systemd配置失败", reload.status.error());
  }
  // The install promises a start at boot or login: the unit is enabled right away.
  if (CommandOutput enabled = changeState("enable"); !enabled.status.ok()) {
    utils::Print("⚠️ 启用开机自启失败: {}\n", enabled.status.error().message());
  }

  std::string text = installedText();
  if (systemd_user_) {
    text += fmt::format(
        "   提示: 用户级服务，用户登录时自动启动\n   管理命令: systemctl --user {}\n", name());
  } else {
    text += fmt::format("   提示: 系统级服务，开机时自动启动\n   管理命令: sudo systemctl {}\n",
                        name());
  }
  text += info.ServiceMgr == "systemd" ? "   服务管理器: systemd\n" : "   服务管理器: SysVInit\n";
  utils::WriteStdout(text);
  if (systemd_user_) enableLingering();
  return Ok();
}

void LinuxServiceManager::enableLingering() {
  // Without lingering the user's manager, and the service with it, stops when the user's last
  // session ends, and starts only at the next login.
  const std::string user = utils::AccountOf(::geteuid()).user;
  CommandOutput out = runCommand("loginctl", {"enable-linger", user});
  if (out.status.ok()) return;
  utils::Print(
      "⚠️ 开启用户常驻 (linger) 失败: {}\n"
      "   提示: 退出登录后服务将停止；可运行 sudo loginctl enable-linger {}\n",
      out.status.error().message(), user);
}

Status LinuxServiceManager::removeInstalled() {
  (void)DisableAutostart();
  if (Status s = removeUnitFile(); !s.ok()) return Wrap("删除服务文件失败", s.error());
  (void)changeState("daemon-reload");
  return Ok();
}

Status LinuxServiceManager::startWatched(const std::string& verb) {
  const UnitState before = unitState();
  const std::time_t since = std::time(nullptr);
  TW_RETURN_IF_ERROR(changeState(verb).status);
  return watchStarted(before, since);
}

Status LinuxServiceManager::RestartService() {
  if (Status s = startWatched("restart"); !s.ok()) return Wrap("重启服务失败", s.error());
  utils::Print("✅ 服务重启成功\n");
  return Ok();
}

Status LinuxServiceManager::setAutostart(bool enable) {
  if (CommandOutput out = changeState(enable ? "enable" : "disable"); !out.status.ok()) {
    return Wrap(enable ? "启用开机自启失败" : "禁用开机自启失败", out.status.error());
  }
  return Ok();
}

// The exit status matters as much as the text: is-active ends with non-zero for a stopped unit,
// whose answer "inactive" also contains "active".
bool LinuxServiceManager::IsServiceRunning() {
  CommandOutput out = query({"is-active", name()});
  return out.status.ok() && utils::TrimSpace(out.output).find("active") != std::string_view::npos;
}

bool LinuxServiceManager::autostartSet() {
  CommandOutput out = query({"is-enabled", name()});
  return out.status.ok() && utils::TrimSpace(out.output).find("enabled") != std::string_view::npos;
}

UnitState LinuxServiceManager::unitState() {
  CommandOutput out = query({"show", name(), std::string(kUnitStateProperty)});
  return out.status.ok() ? ParseUnitState(out.output) : UnitState{};
}

// Looks at the unit at once and then about every 100 ms until it has stopped or start_watch_ has
// run out, so a healthy start takes the full watch time. With a watch of 250 ms the sleeps are
// about 100, 100 and 50 ms; a watch of zero leaves just the first look.
Status LinuxServiceManager::watchStarted(const UnitState& before, std::time_t since) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + start_watch_;
  UnitState state = unitState();
  while (!UnitStoppedSince(state, before) && Clock::now() < deadline) {
    // The sleep is cut to the time left. If the deadline passes between the two clock readings,
    // the duration is negative and sleep_for returns at once.
    std::this_thread::sleep_for(std::min<Clock::duration>(kWatchInterval, deadline - Clock::now()));
    state = unitState();
  }
  // Where systemctl show says nothing (an old systemd), is-active decides.
  if (state.active_state.empty() ? IsServiceRunning() : !UnitStoppedSince(state, before)) {
    return Ok();
  }
  // systemctl status exits with non-zero for a stopped unit, so its output is used here whatever
  // its exit status.
  std::string reason = UnitFailureReason(state, query({"status", name()}).output);
  // The journal's lines of this start only: earlier units of the same name said other things.
  CommandOutput journal = runCommand(
      "journalctl", withLevel({"-u", name(), "-n", std::to_string(kJournalLinesOnFailure),
                               "--no-pager", fmt::format("--since=@{}", since)}));
  if (journal.status.ok() && !utils::IsBlank(journal.output)) {
    reason += "\n   最近日志:";
    for (const std::string& line : TrimmedLines(journal.output)) reason += "\n   " + line;
  }
  return Error(reason);
}

std::string LinuxServiceManager::getDetailedServiceStatus() {
  return activeLine(query({"status", name()}));
}

// A stopped unit makes systemctl status exit with non-zero, so "" is the normal answer for it and
// not just a sign of a broken query.
std::string LinuxServiceManager::activeLine(const CommandOutput& status) {
  if (!status.status.ok()) return "";
  for (const std::string& line : TrimmedLines(status.output)) {
    if (line.find("Active:") != std::string::npos) return std::string(utils::TrimSpace(line));
  }
  return "";
}

int LinuxServiceManager::getServicePID() {
  CommandOutput out = query({"show", name(), "--property=MainPID"});
  if (!out.status.ok()) return 0;
  for (const std::string& line : TrimmedLines(out.output)) {
    if (!line.starts_with("MainPID=")) continue;
    // Eight is the length of "MainPID=", so "MainPID=1234" gives 1234. systemd reports 0 when
    // there is no main process, the same value as for unknown.
    if (auto pid = ParseDecimal(std::string_view(line).substr(8))) return *pid;
  }
  return 0;
}

std::string LinuxServiceManager::getServiceUptime(std::chrono::system_clock::time_point now) {
  CommandOutput out = query({"show", name(), "--property=ActiveEnterTimestamp"});
  if (!out.status.ok()) return "";
  constexpr std::string_view kKey = "ActiveEnterTimestamp=";
  for (const std::string& line : TrimmedLines(out.output)) {
    if (!line.starts_with(kKey)) continue;
    if (auto since = ParseSystemdTimestamp(std::string_view(line).substr(kKey.size()))) {
      return FormatUptime(now - *since);
    }
  }
  return "";
}

void LinuxServiceManager::addStatusDetails(ServiceStatus& status,
                                           std::chrono::system_clock::time_point now) {
  if (!status.IsInstalled) return;
  const CommandOutput status_out = query({"status", name()});
  if (std::string line = activeLine(status_out); !line.empty()) status.Status = line;
  if (!status.IsRunning) {
    // A unit that keeps failing shows why.
    if (UnitState state = unitState(); UnitHasFailed(state)) {
      status.ErrorMsg = UnitFailureReason(state, status_out.output);
    }
    return;
  }
  if (int pid = getServicePID(); pid > 0) {
    status.Pid = pid;
    status.Uptime = getServiceUptime(now);
  }
}

Result<std::vector<std::string>> LinuxServiceManager::GetServiceLogs(int lines) {
  std::vector<std::string> args = withLevel({"-u", name(), "-n", std::to_string(lines)});
  return logLines(runCommand("journalctl", args), "暂无日志");
}

Status LinuxServiceManager::FollowLogs() {
  std::vector<std::string> argv = withLevel({"-u", name(), "-f"});
  argv.insert(argv.begin(), "journalctl");
  return followLogs(fmt::format("   服务名称: {}\n   日志命令: journalctl {}-u {} -f\n", name(),
                                systemd_user_ ? "--user " : "", name()),
                    argv);
}

}  // namespace tarnwick::service
