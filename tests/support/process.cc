/*
 * Runs programs to their end or in the background through utils::RunProcess and
 * utils::SpawnProcess, and finds or probes loopback ports with plain sockets. Both kinds of run
 * build their request the same way, but a background process writes into two temporary files,
 * which are read afresh while it runs. Kill and Running share reaped_: whichever collects the
 * child's exit first sets it, and the pid is not used after that. The waits poll every 20 ms
 * against a steady-clock deadline.
 */
#include "support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "utils/process.h"

namespace tarnwick::testing {
namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string tempFile(const char* tag) {
  std::string tmpl = std::string("/tmp/tarnwick-proc-") + tag + "-XXXXXX";
  // mkstemp creates the file and writes the chosen name over the X's in `tmpl`. The descriptor is
  // not needed, because the output files are passed on by path.
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  return tmpl;
}

utils::ProcessRequest requestOf(const std::vector<std::string>& argv,
                                const ProcessOptions& options) {
  utils::ProcessRequest request;
  request.argv = argv;
  request.cwd = options.cwd;
  request.env = options.env;
  // Kill signals -pid_, which reaches the child's own children only if the child leads a group of
  // its own; the test's group stays out of it.
  request.new_process_group = true;
  return request;
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, const ProcessOptions& options,
                     std::chrono::milliseconds timeout) {
  utils::ProcessRequest request = requestOf(argv, options);
  request.stdin_text = options.stdin_text;
  request.timeout = timeout;
  utils::ProcessResult run = utils::RunProcess(request);
  // A status that is not ok can also belong to a program that did run. Only without an exit code,
  // a signal and a time-out is there no run to report.
  if (!run.status.ok() && run.exit_code < 0 && run.term_signal == 0 && !run.timed_out) {
    throw std::runtime_error("cannot start " + argv[0] + ": " + run.status.error().message());
  }
  RunResult result;
  // After a time-out exit_code keeps its -1, and the output captured so far is still handed back.
  if (!run.timed_out) result.exit_code = run.exit_code;
  result.out = std::move(run.out);
  result.err = std::move(run.err);
  return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const ProcessOptions& options)
    : out_path_(tempFile("out")), err_path_(tempFile("err")) {
  utils::ProcessRequest request = requestOf(argv, options);
  request.stdout_mode = request.stderr_mode = utils::StreamMode::kFile;
  request.output_file = out_path_;
  request.error_file = err_path_;
  auto spawned = utils::SpawnProcess(request);
  if (!spawned)
    throw std::runtime_error("cannot start " + argv[0] + ": " + spawned.error().message());
  pid_ = spawned->pid;
}

BackgroundProcess::~BackgroundProcess() {
  Kill();
  ::unlink(out_path_.c_str());
  ::unlink(err_path_.c_str());
}

void BackgroundProcess::Kill() {
  // Once reaped, the pid may be given to another process, so it must not be signalled again. The
  // wait after SIGKILL blocks until the child is gone and leaves no zombie.
  if (pid_ > 0 && !reaped_) {
    ::kill(-pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
  }
}

bool BackgroundProcess::Running() const {
  if (reaped_) return false;
  int status;
  // With WNOHANG this gives 0 while the child runs and its pid once it has ended, which also
  // collects it; hence reaped_ is set even in a const method.
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    return false;
  }
  return true;
}

std::string BackgroundProcess::Stdout() const { return readAll(out_path_); }
std::string BackgroundProcess::Stderr() const { return readAll(err_path_); }

bool BackgroundProcess::WaitForOutput(const std::string& needle,
                                      std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Stdout().find(needle) != std::string::npos) return true;
    // The needle may have been written between the read above and the exit, so the output is read
    // once more.
    if (!Running()) return Stdout().find(needle) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

namespace {

// Whether a listener could bind 127.0.0.1:`port` now (0: the kernel picks one); the port bound.
int bindable(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // Stays 0 when bind or getsockname fails. For port 0 only getsockname tells which port the
  // kernel chose.
  int bound = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      bound = ntohs(addr.sin_port);
  }
  ::close(fd);
  return bound;
}

}  // namespace

int FreePort() {
  // Drawn below the kernel's ephemeral range (32768 and up by default): the tests' own client
  // connections take their local ports from that range, and could take a port found free there
  // before the server that is to listen on it binds it.
  static std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  static std::mutex mu;
  // The generator is shared by all callers and is not safe to use from several threads at once.
  std::lock_guard lock(mu);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int port = std::uniform_int_distribution<int>(20000, 32767)(random);
    // A draw of 25000 comes back as 25000 when it is free and as 0 when it is taken; 0 is outside
    // the drawn range, so the loop draws again.
    if (bindable(port) == port) return port;
  }
  // After 100 failed draws any port the kernel offers will do; 0 if even that fails.
  return bindable(0);
}

bool WaitForPort(int port, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each attempt takes a new socket, since the state of one whose connect failed is unspecified.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace tarnwick::testing
