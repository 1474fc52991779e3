// A working directory in which tests run `tarnwick --daemon ...` and `tarnwick --server ...` as a
// user runs them: the built binary, a configuration listing the local COS emulator with a free
// loopback listen port, HOME inside the temporary directory (with ~/.config/systemd/user, so the
// user-level systemd manager is chosen), and stand-ins for systemctl and sudo first on PATH.
//
// No background worker outlives the workspace: every worker id it has seen in logs/daemon.pid is
// killed on destruction when it still runs this program as a worker.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "daemon/systemd_stand_in.h"
#include "support/cos_emulator.h"
#include "support/eventually.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/stand_ins.h"
#include "support/temp_dir.h"

namespace tarnwick::testing {

// The whole content of a /proc file, "" when it cannot be read.
inline std::string ReadProc(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// True while `pid` exists and has not ended (an unreaped, ended process does not count).
inline bool Alive(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  std::string stat = ReadProc(pid, "stat");
  size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

class CommandWorkspace {
 public:
  explicit CommandWorkspace(const std::vector<EmulatorObject>& objects)
      : stand_ins_(dir_.str()), emulator_(objects), port_(FreePort()) {
    std::filesystem::create_directories(Work());
    std::filesystem::create_directories(Home() + "/.config/systemd/user");
    AddSystemctlStandIn(stand_ins_);
    stand_ins_.AddSudo();
    WriteConfig();
  }

  ~CommandWorkspace() {
    NoteWorker();
    const std::string self = std::filesystem::canonical(TARNWICK_BIN).string();
    for (pid_t pid : workers_) {
      std::error_code ec;
      auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
      if (!ec && exe.string() == self &&
          ReadProc(pid, "cmdline").find(std::string("\0--daemon-run", 13)) != std::string::npos) {
        ::kill(pid, SIGKILL);
      }
    }
  }

  std::string Work() const { return dir_.str() + "/work"; }
  std::string Home() const { return dir_.str() + "/home"; }
  std::string UnitFile() const { return Home() + "/.config/systemd/user/" + kUnitFileName; }
  int Port() const { return port_; }
  StandIns& Tools() { return stand_ins_; }
  // Marker files of the stand-in systemctl.
  std::string StandInDir() const { return dir_.str(); }

  // The configuration listing the emulator; `secret_id` replaces the valid one.
  void WriteConfig(const std::string& secret_id = kEmulatorSecretId) {
    config::Config cfg = emulator_.Config();
    WriteFile("app_config/config.toml",
              fmt::format("SecretId = \"{}\"\nSecretKey = \"{}\"\nBucket = \"{}\"\n"
                          "Region = \"{}\"\nEndpoint = \"{}\"\n\n[webserver]\n"
                          "  address = \"127.0.0.1:{}\"\n",
                          secret_id, cfg.SecretKey, cfg.Bucket, cfg.Region, cfg.Endpoint, port_));
  }

  ProcessOptions Options() const {
    ProcessOptions options;
    options.cwd = Work();
    options.env = stand_ins_.Env();
    options.env["HOME"] = Home();
    options.env["TMPDIR"] = dir_.str();
    return options;
  }

  // The exit status a command's output calls for: 1 after a failure line ("❌" at the start of a
  // line), 2 after a usage line, 0 otherwise.
  static int ExpectedExitStatus(const std::string& out) {
    if (out.starts_with("❌") || out.find("\n❌") != std::string::npos) return 1;
    if (out.starts_with("用法: ") || out.starts_with("未知命令")) return 2;
    return 0;
  }

  // Runs `argv` (the program first) in the working directory and returns its standard output;
  // the exit status must match what it printed.
  std::string RunArgv(const std::vector<std::string>& argv) {
    RunResult result = RunProgram(argv, Options());
    NoteWorker();
    EXPECT_EQ(result.exit_code, ExpectedExitStatus(result.out)) << result.out << result.err;
    return result.out;
  }
  // Runs `tarnwick <args>`.
  std::string Run(std::vector<std::string> args) {
    args.insert(args.begin(), TARNWICK_BIN);
    return RunArgv(args);
  }

  // A file under the working directory.
  std::string ReadFile(const std::string& relative) const {
    return dir_.ReadFile("work/" + relative);
  }
  void WriteFile(const std::string& relative, const std::string& content) const {
    dir_.WriteFile("work/" + relative, content);
  }
  bool Exists(const std::string& relative) const {
    return std::filesystem::exists(Work() + "/" + relative);
  }
  // The process id in logs/daemon.pid; 0 without one.
  pid_t WorkerPid() {
    NoteWorker();
    return std::atoi(ReadFile("logs/daemon.pid").c_str());
  }

  // The worker answers on the configured port with the bucket's root page.
  bool Serves() const {
    if (!WaitForPort(port_)) return false;
    HttpResponse root = Get(fmt::format("http://127.0.0.1:{}/", port_));
    return root.status == 200 && root.body.find("readme.txt") != std::string::npos;
  }

  // Remembers the worker named by the PID file, to be sure it is killed at the end.
  void NoteWorker() {
    int pid = std::atoi(ReadFile("logs/daemon.pid").c_str());
    if (pid > 0) workers_.insert(pid);
  }

 private:
  TempDir dir_;
  StandIns stand_ins_;
  CosEmulator emulator_;
  int port_;
  std::set<pid_t> workers_;
};

}  // namespace tarnwick::testing
