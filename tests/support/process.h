// Child processes for end-to-end tests: the built binaries run as a user runs them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace tarnwick::testing {

struct ProcessOptions {
  std::string cwd;                          // working directory ("" = inherit)
  std::map<std::string, std::string> env;   // added to / replacing the inherited environment
  std::string stdin_text;                   // fed to standard input, then closed
};

// The outcome of a program run to its end.
struct RunResult {
  int exit_code = -1;  // -1 when it did not exit normally (signal, time-out)
  std::string out;     // standard output
  std::string err;     // standard error
};

// Runs `argv` to completion (killed after `timeout`) and captures its output.
RunResult RunProgram(const std::vector<std::string>& argv, const ProcessOptions& options = {},
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A program running in the background, killed (SIGKILL, whole process group) on destruction.
// Standard output and error go to files so tests can read them while it runs.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  pid_t pid() const { return pid_; }
  std::string Stdout() const;
  std::string Stderr() const;
  // Polls Stdout() until it contains `needle`; false after `timeout` or if the process ended.
  bool WaitForOutput(const std::string& needle,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  bool Running() const;
  void Kill();

 private:
  pid_t pid_ = -1;
  std::string out_path_;
  std::string err_path_;
  mutable bool reaped_ = false;
};

// A TCP port on 127.0.0.1 that was free a moment ago, below the ephemeral range that outgoing
// connections draw their local ports from.
int FreePort();
// True once something accepts connections on 127.0.0.1:port (polls until `timeout`).
bool WaitForPort(int port, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace tarnwick::testing
