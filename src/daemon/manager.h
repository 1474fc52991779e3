// Background process control: starts the web server as a background worker (this program run
// with --daemon-run), records its process id in logs/daemon.pid, reports whether it runs, and
// stops it.
//
// Nothing is kept in memory between operations: each one starts again from the files under logs/
// and from asking the operating system about the recorded process, so the --daemon and --server
// commands and the panel (separate processes) all act on the same worker. The worker and the
// system service exclude each other: Start refuses while the service is installed and running.
//
// Thread safety: none needed; each operation runs to its end on the caller's thread (Stop blocks
// for up to about 5 seconds).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "service/service_manager.h"
#include "utils/clock.h"
#include "utils/error.h"

namespace tarnwick::daemon {

struct DaemonOptions {
  // How the service manager is found for the exclusion check; tests point it at stand-ins.
  service::ManagerOptions service;
  // How long a started worker is watched for ending at once, unless it reports ready sooner.
  std::chrono::milliseconds start_watch = std::chrono::seconds(3);
  // The clock of Stop's probes and time-out; it must outlive the Daemon.
  const utils::Clock* clock = &utils::SteadyClock();
};

class Daemon {
 public:
  explicit Daemon(DaemonOptions options = {}) : options_(std::move(options)) {}

  // Starts a worker unless one runs ("后台服务已在运行，无需重复启动") or the system service runs
  // ("检测到系统守护已运行，请先关闭系统守护模式"). The worker loads the configuration file
  // itself; callers load it first so that a broken file is reported before a worker is spawned.
  // Returns once the worker reports ready or has run for the watch time; a worker that ends
  // before is a failure ("后台进程启动后已退出: <its last failure line>") and leaves no PID file.
  tarnwick::Status Start();
  // Stops the recorded worker: SIGTERM, probes every 200 ms, SIGKILL after 5 s
  // ("停止后台服务超时，已强制结束"). "后台服务未运行" (kind kNotFound) without a PID file,
  // "PID 文件损坏: ..." (file kept) when it does not hold a process id. A PID file whose process
  // has ended, or is no worker of this directory (another program, another directory's worker),
  // is deleted without a signal, and the stop succeeds.
  tarnwick::Status Stop();
  // Stop (whatever its outcome), then Start.
  tarnwick::Status Restart();
  // "🟢 运行中 (PID %d)" or "🔴 未运行" (and then the PID file is removed).
  std::string Status();
  // Stops the worker if one runs.
  tarnwick::Status EnsureStopped();

  struct Running {
    bool running = false;
    pid_t pid = 0;
  };
  // The shared liveness test: a worker runs when the PID file names a live process whose first
  // argument is --daemon-run and whose working directory is ours (whichever copy of the program
  // started it). A stale PID file (process ended, its id reused, another directory's worker) is
  // removed; an unreadable or corrupt one is left as it is.
  Running IsRunning();

 private:
  // "后台服务未运行" (kNotFound), "PID 文件损坏: <reason>", or the read error unchanged.
  Result<pid_t> readPID();
  void cleanupPidFile();
  // The existence probe; an ended but unreaped process (zombie) does not count.
  bool processExists(pid_t pid);
  // Whether `pid` is the worker of our working directory: --daemon-run as its first argument and
  // our directory as its own, whichever copy of the program started it (true when the system
  // cannot tell; see daemon/process_probe.h).
  bool isOurWorker(pid_t pid);
  bool workerAlive(pid_t pid) { return processExists(pid) && isOurWorker(pid); }
  tarnwick::Status watchStarted(pid_t pid, off_t log_start);
  // Whether the system service is installed and running; no service manager means no.
  Result<bool> isServerRunning();

  DaemonOptions options_;
};

// The worker's output and PID file, relative to the working directory.
std::string logFilePath();
std::string pidFilePath();

}  // namespace tarnwick::daemon
