#include "service/darwin_service.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "service/command_text.h"
#include "service/service_file.h"
#include "service/start_time.h"
#include "service/uptime.h"
#include "utils/console.h"
#include "utils/file_util.h"
#include "utils/path.h"
#include "utils/self.h"
#include "utils/trim.h"

namespace tarnwick::service {

namespace {

// Text content for the property list: "&", "<" and ">" as entities, so that a path holding one
// still gives a file launchd can read; every other character stays as it is.
std::string xmlText(std::string_view value) {
  std::string out;
  // Enough when nothing needs an entity; the string grows by itself otherwise.
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

// Each line of the list holds a process id or "-", the last exit status and the label. The first
// line that contains the name and has three fields decides `running`; the search for a pid goes on
// to the first such line that has one. With no matching line the job keeps its default values.
LaunchctlJob parseLaunchctlList(std::string_view output, std::string_view name) {
  LaunchctlJob job;
  bool decided = false;
  for (const std::string& line : TrimmedLines(output)) {
    if (line.find(name) == std::string::npos) continue;
    auto fields = Fields(line);
    if (fields.size() < 3) continue;
    if (!decided) {
      job.running = fields[0] != "-";
      decided = true;
    }
    if (fields[0] == "-") continue;
    int pid = 0;
    for (char c : fields[0]) {
      // The limit is tested before the multiplication, so the largest result is 99999999 * 10 + 9
      // = 999999999, which fits an int. Reading also stops at the first character that is not a
      // digit.
      if (c < '0' || c > '9' || pid > 99999999) break;
      pid = pid * 10 + (c - '0');
    }
    job.pid = pid;
    return job;
  }
  return job;
}

DarwinServiceManager::DarwinServiceManager(std::shared_ptr<PlatformDetector> detector)
    : ServiceManagerBase(std::move(detector), {"macOS", "macOS LaunchAgent服务"}) {
  auto home = utils::HomeDirectory();
  setServiceFilePath(utils::JoinPath(
      {home.ok() ? *home : std::string(), "Library", "LaunchAgents", name() + ".plist"}));
}

std::unique_ptr<DarwinServiceManager> NewDarwinServiceManager(
    std::shared_ptr<PlatformDetector> detector) {
  return std::make_unique<DarwinServiceManager>(std::move(detector));
}

// Builds the whole property list from the current configuration; only the RunAtLoad value depends
// on the argument. The program and each of its arguments get their own string element, so a space
// inside one does not split it and no shell quoting is needed.
std::string DarwinServiceManager::generatePlistContentWithRunAtLoad(bool runAtLoad) {
  const ServiceConfig& config = GetServiceConfig();
  std::string text = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "    <key>Label</key>\n"
      "    <string>{}</string>\n"
      "    <key>ProgramArguments</key>\n"
      "    <array>\n"
      "        <string>{}</string>\n",
      xmlText(config.ServiceName), xmlText(config.ExecPath));
  for (const std::string& arg : config.Args)
    text += fmt::format("        <string>{}</string>\n", xmlText(arg));
  // KeepAlive is on whatever runAtLoad says, so launchd brings the job back when it exits while
  // loaded. ThrottleInterval spaces such starts at least 60 seconds apart, and StartInterval asks
  // for a start every 3600 seconds, one hour.
  text += fmt::format(
      "    </array>\n"
      "    <key>WorkingDirectory</key>\n"
      "    <string>{}</string>\n"
      "    <key>StandardOutPath</key>\n"
      "    <string>{}</string>\n"
      "    <key>StandardErrorPath</key>\n"
      "    <string>{}</string>\n"
      "    <key>RunAtLoad</key>\n"
      "    {}\n"
      "    <key>KeepAlive</key>\n"
      "    <true/>\n"
      "    <key>StartInterval</key>\n"
      "    <integer>3600</integer>\n"
      "    <key>ThrottleInterval</key>\n"
      "    <integer>60</integer>\n"
      "</dict>\n"
      "</plist>",
      xmlText(config.WorkingDir), xmlText(config.LogFile), xmlText(config.ErrorFile),
      runAtLoad ? "<true/>" : "<false/>");
  return text;
}

Status DarwinServiceManager::InstallService() {
  const PlatformInfo& info = GetPlatformInfo();
  const ServiceConfig& config = GetServiceConfig();
  const std::string& path = serviceFilePath();
  TW_RETURN_IF_ERROR(checkExecutable());
  if (Status s = utils::MakeDirAll(utils::DirName(path), 0755); !s.ok()) {
    return Wrap("创建LaunchAgent目录失败", s.error());
  }
  if (Status s = ensureLogDirectory(config.LogFile); !s.ok()) {
    return Wrap("创建日志目录失败", s.error());
  }
  if (Status s = WriteServiceFile(path, generatePlistContent()); !s.ok()) {
    return Wrap("写入LaunchAgent文件失败", s.error());
  }
  if (CommandOutput load = launchctl({"load", path}); !load.status.ok()) {
    // An agent that launchd did not take is not installed: leave nothing behind.
    (void)RemoveFileIfPresent(path);
    return Wrap("加载LaunchAgent失败", load.status.error());
  }
  std::string text = installedText();
  if (info.UserLevel) text += "   提示: 用户登录时自动启动，无需管理员权限\n";
  utils::WriteStdout(text);
  return Ok();
}

Status DarwinServiceManager::removeInstalled() {
  if (CommandOutput unload = launchctl({"unload", serviceFilePath()}); !unload.status.ok()) {
    utils::Print("⚠️ 卸载LaunchAgent时出现警告: {}\n", unload.status.error().message());
  }
  if (Status s = RemoveFileIfPresent(serviceFilePath()); !s.ok()) {
    return Wrap("删除LaunchAgent文件失败", s.error());
  }
  return Ok();
}

Status DarwinServiceManager::RestartService() {
  // An uninstalled service or a failed stop ends the restart here, with no start tried.
  TW_RETURN_IF_ERROR(StopService());
  // launchd needs a moment to see the job stopped before it takes a start for it.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return StartService();
}

Status DarwinServiceManager::setAutostart(bool enable) {
  (void)StopService();
  (void)launchctl({"unload", serviceFilePath()});
  if (Status s = WriteServiceFile(serviceFilePath(), generatePlistContentWithRunAtLoad(enable));
      !s.ok()) {
    return Wrap("更新plist文件失败", s.error());
  }
  if (CommandOutput load = launchctl({"load", serviceFilePath()}); !load.status.ok()) {
    return Wrap("重新加载LaunchAgent失败", load.status.error());
  }
  return Ok();
}

bool DarwinServiceManager::IsServiceRunning() {
  CommandOutput out = launchctl({"list"});
  // A failing launchctl counts as not running, so callers cannot tell the two apart.
  return out.status.ok() && parseLaunchctlList(out.output, name()).running;
}

int DarwinServiceManager::getServicePID() {
  CommandOutput out = launchctl({"list"});
  return out.status.ok() ? parseLaunchctlList(out.output, name()).pid : 0;
}

bool DarwinServiceManager::autostartSet() {
  auto text = utils::ReadFile(serviceFilePath());
  if (!text.ok()) return false;
  constexpr std::string_view kKey = "<key>RunAtLoad</key>";
  size_t at = text->find(kKey);
  if (at == std::string::npos) return false;
  // Only the element right after the key counts: KeepAlive's value is "<true/>" as well.
  std::string_view rest = utils::TrimSpace(std::string_view(*text).substr(at + kKey.size()));
  return rest.starts_with("<true/>");
}

std::string DarwinServiceManager::getServiceUptime(int pid,
                                                   std::chrono::system_clock::time_point now) {
  // The empty heading after "lstart=" makes ps leave out its title line, so the output is the
  // start time alone.
  CommandOutput out = runCommand("ps", {"-p", std::to_string(pid), "-o", "lstart="});
  if (!out.status.ok()) return "";
  std::string_view text = utils::TrimSpace(out.output);
  if (text.empty()) return "";
  auto started = ParsePsStartTime(text);
  // A start time in a form the parser does not know is shown as ps printed it, in place of a
  // duration.
  if (!started) return std::string(text);
  return FormatUptime(now - *started);
}

void DarwinServiceManager::addStatusDetails(ServiceStatus& status,
                                            std::chrono::system_clock::time_point now) {
  if (!status.IsRunning) return;
  if (int pid = getServicePID(); pid > 0) {
    status.Pid = pid;
    status.Uptime = getServiceUptime(pid, now);
  }
}

Result<std::vector<std::string>> DarwinServiceManager::GetServiceLogs(int lines) {
  const std::string& log_file = GetServiceConfig().LogFile;
  struct stat st;
  if (::stat(log_file.c_str(), &st) != 0 && errno == ENOENT) {
    return std::vector<std::string>{"日志文件不存在: " + log_file};
  }
  return logLines(runCommand("tail", {"-n", std::to_string(lines), log_file}), "日志文件为空");
}

Status DarwinServiceManager::FollowLogs() {
  const std::string& log_file = GetServiceConfig().LogFile;
  return followLogs(fmt::format("   日志文件: {}\n", log_file), {"tail", "-f", log_file});
}

}  // namespace tarnwick::service
