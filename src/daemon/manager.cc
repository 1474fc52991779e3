#include "daemon/manager.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "daemon/pid_file.h"
#include "daemon/process_probe.h"
#include "daemon/worker_output.h"
#include "service/manager_factory.h"
#include "utils/file_util.h"
#include "utils/process.h"
#include "utils/self.h"
#include "utils/unique_fd.h"

namespace tarnwick::daemon {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kLogDir = "logs";
constexpr auto kStopTimeout = std::chrono::seconds(5);
constexpr auto kStopProbeInterval = std::chrono::milliseconds(200);
constexpr auto kStartProbeInterval = std::chrono::milliseconds(50);

// What the log holds from byte `offset` on ("" when it cannot be read): the new worker's output
// only, not the whole log of every worker before it.
std::string readLogFrom(off_t offset) {
  std::ifstream log(logFilePath(), std::ios::binary);
  if (!log.seekg(offset)) return "";
  return std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
}

}  // namespace

std::string logFilePath() { return std::string(kLogDir) + "/daemon.log"; }
std::string pidFilePath() { return std::string(kLogDir) + "/daemon.pid"; }

tarnwick::Status Daemon::Start() {
  if (IsRunning().running) return Error("后台服务已在运行，无需重复启动");
  TW_ASSIGN_OR_RETURN(bool service_running, isServerRunning());
  if (service_running) return Error("检测到系统守护已运行，请先关闭系统守护模式");

  if (tarnwick::Status made = utils::MakeDirAll(kLogDir, 0755); !made) {
    return Wrap("创建日志目录失败", made.error());
  }
  const std::string log_path = logFilePath();
  utils::UniqueFd log(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!log.valid()) return Wrap("打开日志文件失败", utils::SystemError("open", log_path, errno));
  // Where this worker's output begins in the shared log.
  struct stat log_stat;
  const off_t log_start = ::fstat(log.get(), &log_stat) == 0 ? log_stat.st_size : 0;

  // Our own executable, found the way the shell found it when we were started.
  auto executable = utils::LookPath(utils::InvocationName());
  if (!executable) return Wrap("启动后台进程失败", executable.error());
  auto pid = utils::StartDetached(*executable, {std::string(kWorkerArgument)}, log.get());
  if (!pid) return Wrap("启动后台进程失败", pid.error());

  if (tarnwick::Status written = utils::WriteFileTruncating(pidFilePath(), FormatPid(*pid), 0644);
      !written) {
    // An unrecorded worker could be neither found nor stopped again.
    ::kill(*pid, SIGKILL);
    return Wrap("写入 PID 文件失败", written.error());
  }
  return watchStarted(*pid, log_start);
}

tarnwick::Status Daemon::watchStarted(pid_t pid, off_t log_start) {
  // A worker that cannot serve (a taken port, a configuration it cannot load) ends within its
  // first moments; one that says it is ready, or is still there after the watch, counts as
  // started.
  const Clock::time_point deadline = Clock::now() + options_.start_watch;
  while (true) {
    const bool alive = processExists(pid);
    const std::string output = readLogFrom(log_start);
    if (!alive) {
      cleanupPidFile();
      return Error(fmt::format("后台进程启动后已退出: {}", WorkerFailureReason(output)));
    }
    if (output.find(kWorkerReadyLine) != std::string::npos || Clock::now() >= deadline) {
      return Ok();
    }
    std::this_thread::sleep_for(kStartProbeInterval);
  }
}

tarnwick::Status Daemon::Stop() {
  TW_ASSIGN_OR_RETURN(pid_t pid, readPID());
  // A process that has ended, or whose id now belongs to another program, is not signalled.
  if (!workerAlive(pid)) {
    cleanupPidFile();
    return Ok();
  }
  ::kill(pid, SIGTERM);
  const utils::Clock& clock = *options_.clock;
  const utils::Clock::time_point start = clock.Now();
  const utils::Clock::time_point deadline = start + kStopTimeout;
  for (utils::Clock::time_point tick = start + kStopProbeInterval; tick < deadline;
       tick += kStopProbeInterval) {
    clock.SleepUntil(tick);
    if (!workerAlive(pid)) {
      cleanupPidFile();
      return Ok();
    }
  }
  clock.SleepUntil(deadline);
  // The process alone, not its group; and only while the id still names our worker.
  if (workerAlive(pid)) ::kill(pid, SIGKILL);
  cleanupPidFile();
  return Error("停止后台服务超时，已强制结束");
}

tarnwick::Status Daemon::Restart() {
  (void)Stop();
  return Start();
}

std::string Daemon::Status() {
  Running state = IsRunning();
  if (state.running) return fmt::format("🟢 运行中 (PID {})", state.pid);
  cleanupPidFile();
  return "🔴 未运行";
}

tarnwick::Status Daemon::EnsureStopped() {
  if (IsRunning().running) return Stop();
  return Ok();
}

Daemon::Running Daemon::IsRunning() {
  auto pid = readPID();
  if (!pid) return {};
  if (workerAlive(*pid)) return {true, *pid};
  cleanupPidFile();
  return {};
}

Result<pid_t> Daemon::readPID() {
  auto content = utils::ReadFile(pidFilePath());
  if (!content) {
    if (content.error().IsNotFound()) return Error("后台服务未运行", ErrorKind::kNotFound);
    return content.error();
  }
  auto pid = ParsePid(*content);
  if (!pid) return Wrap("PID 文件损坏", pid.error());
  return *pid;
}

void Daemon::cleanupPidFile() { ::unlink(pidFilePath().c_str()); }

bool Daemon::processExists(pid_t pid) { return ProcessAlive(pid); }

bool Daemon::isOurWorker(pid_t pid) { return RunsWorker(pid); }

Result<bool> Daemon::isServerRunning() {
  auto manager = service::CreateServiceManager(options_.service);
  if (!manager) return false;
  service::ServiceStatus status = (*manager)->GetServiceStatus();
  return status.IsInstalled && status.IsRunning;
}

}  // namespace tarnwick::daemon
