#include "utils/process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "utils/ascii.h"
#include "utils/unique_fd.h"

extern char** environ;

namespace tarnwick::utils {
namespace {

using Clock = std::chrono::steady_clock;

// Everything the child needs, prepared before fork: after fork only async-signal-safe calls run.
struct ExecImage {
  std::string path;
  std::vector<std::string> arg_strings, env_strings;
  std::vector<char*> argv, envp;

  void Seal() {
    for (auto& a : arg_strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

std::string pathOf(const std::map<std::string, std::string>& overrides) {
  if (auto it = overrides.find("PATH"); it != overrides.end()) return it->second;
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "";
}

Result<ExecImage> prepare(const ProcessRequest& request) {
  if (request.argv.empty()) return Error("exec: no command");
  ExecImage image;
  TW_ASSIGN_OR_RETURN(image.path, LookPath(request.argv[0], pathOf(request.env)));
  image.arg_strings = request.argv;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (request.env.count(std::string(entry.substr(0, entry.find('=')))) == 0) {
      image.env_strings.emplace_back(entry);
    }
  }
  for (const auto& [name, value] : request.env) image.env_strings.push_back(name + "=" + value);
  image.Seal();
  return image;
}

Status makePipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe(fds) != 0) return Error(fmt::format("pipe: {}", std::strerror(errno)));
  read_end = UniqueFd(fds[0]);
  write_end = UniqueFd(fds[1]);
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return Ok();
}

// Marks every descriptor above standard error close-on-exec, so that the program inherits only
// the three standard streams (an open socket or log file of ours must not leak into it).
void closeOthersOnExec() {
#if defined(__linux__) && defined(CLOSE_RANGE_CLOEXEC)
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
#else
  long max = ::sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < max && fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
}

// Signals ignored by us (SIGPIPE in a server, say) would stay ignored across exec.
void resetSignals() {
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Runs in the child after fork; never returns. Reports a failed exec's errno on `error_fd`.
[[noreturn]] void execChild(const ExecImage& image, const std::string& cwd, bool new_group,
                            const int stdio[3], int error_fd) {
  if (new_group) ::setpgid(0, 0);
  resetSignals();
  int err = 0;
  if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) err = errno;
  for (int i = 0; i < 3 && err == 0; ++i) {
    if (stdio[i] < 0) continue;
    // dup2 onto itself would keep the close-on-exec flag.
    int r = stdio[i] == i ? ::fcntl(i, F_SETFD, 0) : ::dup2(stdio[i], i);
    if (r < 0) err = errno;
  }
  if (err == 0) {
    closeOthersOnExec();
    ::execve(image.path.c_str(), image.argv.data(), image.envp.data());
    err = errno;
  }
  (void)!::write(error_fd, &err, sizeof err);
  ::_exit(127);
}

// Reads the errno that a child reports before exec; 0 when the exec succeeded (pipe closed).
int readExecError(int fd) {
  int err = 0;
  for (;;) {
    ssize_t n = ::read(fd, &err, sizeof err);
    if (n < 0 && errno == EINTR) continue;
    return n == static_cast<ssize_t>(sizeof err) ? err : 0;
  }
}

Error execError(const std::string& path, int err) {
  return Error(fmt::format("fork/exec {}: {}", path, std::strerror(err)),
               err == ENOENT ? ErrorKind::kNotFound : ErrorKind::kOther);
}

// Opens the destination of one stream that is not captured.
Result<UniqueFd> openStream(StreamMode mode, const std::string& file, int flags) {
  switch (mode) {
    case StreamMode::kInherit:
      return UniqueFd();
    case StreamMode::kFile: {
      int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd < 0) return Error(fmt::format("open {}: {}", file, std::strerror(errno)));
      return UniqueFd(fd);
    }
    case StreamMode::kCapture:
    case StreamMode::kNull:
      break;
  }
  int fd = ::open("/dev/null", flags | O_CLOEXEC);
  if (fd < 0) return Error(fmt::format("open /dev/null: {}", std::strerror(errno)));
  return UniqueFd(fd);
}

// The child's three standard streams, and our ends of the pipes that capture or feed them.
struct Plumbing {
  UniqueFd child[3];  // invalid = inherit ours
  UniqueFd stdin_writer, stdout_reader, stderr_reader;
};

Result<Plumbing> plumb(const ProcessRequest& request, bool allow_capture) {
  Plumbing p;
  if (request.stdin_text) {
    TW_RETURN_IF_ERROR(makePipe(p.child[0], p.stdin_writer));
  } else {
    TW_ASSIGN_OR_RETURN(p.child[0], openStream(StreamMode::kNull, "", O_RDONLY));
  }
  auto route = [&](StreamMode mode, const std::string& file, UniqueFd& child,
                   UniqueFd& reader) -> Status {
    if (mode == StreamMode::kCapture && allow_capture) return makePipe(reader, child);
    TW_ASSIGN_OR_RETURN(child, openStream(mode, file, O_WRONLY));
    return Ok();
  };
  TW_RETURN_IF_ERROR(route(request.stdout_mode, request.output_file, p.child[1], p.stdout_reader));
  if (!request.merge_stderr) {
    TW_RETURN_IF_ERROR(route(request.stderr_mode, request.error_file, p.child[2], p.stderr_reader));
  }
  return p;
}

Result<pid_t> forkExec(const ProcessRequest& request, const ExecImage& image, const Plumbing& p) {
  int stdio[3] = {p.child[0].get(), p.child[1].get(), p.child[2].get()};
  if (request.merge_stderr) stdio[2] = stdio[1] >= 0 ? stdio[1] : STDOUT_FILENO;
  UniqueFd error_reader, error_writer;
  TW_RETURN_IF_ERROR(makePipe(error_reader, error_writer));
  pid_t pid = ::fork();
  if (pid < 0) return Error(fmt::format("fork: {}", std::strerror(errno)));
  if (pid == 0) execChild(image, request.cwd, request.new_process_group, stdio, error_writer.get());
  // Set here as well, so the group exists before anyone signals it.
  if (request.new_process_group) ::setpgid(pid, pid);
  error_writer.Reset();
  if (int err = readExecError(error_reader.get()); err != 0) {
    int status;
    ::waitpid(pid, &status, 0);
    return execError(image.path, err);
  }
  return pid;
}

// write() to a pipe whose reader has gone, without the SIGPIPE that would end our process: the
// signal is blocked on this thread for the call, and one raised by it is consumed. sigwait, not
// sigtimedwait (which macOS lacks), and only once sigpending shows the signal, so it never blocks.
ssize_t writeWithoutSigpipe(int fd, std::string_view data) {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE);
  ssize_t n = ::write(fd, data.data(), data.size());
  const int err = errno;
  if (n < 0 && err == EPIPE && !was_pending) {
    sigpending(&pending);
    int raised = 0;
    if (sigismember(&pending, SIGPIPE)) ::sigwait(&pipe_only, &raised);
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return n;
}

// Moves data between us and the child until both output pipes close or the deadline passes.
// Returns false on the deadline.
bool pump(Plumbing& p, std::string_view input, ProcessResult& result,
          std::optional<Clock::time_point> deadline) {
  if (p.stdin_writer.valid()) ::fcntl(p.stdin_writer.get(), F_SETFL, O_NONBLOCK);
  char buf[16384];
  while (p.stdin_writer.valid() || p.stdout_reader.valid() || p.stderr_reader.valid()) {
    if (input.empty()) p.stdin_writer.Reset();
    pollfd fds[3];
    UniqueFd* owners[3];
    nfds_t n = 0;
    auto add = [&](UniqueFd& fd, short events) {
      if (!fd.valid()) return;
      fds[n] = {fd.get(), events, 0};
      owners[n++] = &fd;
    };
    add(p.stdin_writer, POLLOUT);
    add(p.stdout_reader, POLLIN);
    add(p.stderr_reader, POLLIN);
    if (n == 0) break;
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return false;
      wait_ms = static_cast<int>(left.count()) + 1;
    }
    int ready = ::poll(fds, n, wait_ms);
    if (ready < 0 && errno != EINTR) return true;
    for (nfds_t i = 0; ready > 0 && i < n; ++i) {
      if (fds[i].revents == 0) continue;
      UniqueFd& fd = *owners[i];
      if (&fd == &p.stdin_writer) {
        ssize_t w = writeWithoutSigpipe(fd.get(), input);
        if (w > 0) {
          input.remove_prefix(static_cast<size_t>(w));
        } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
          fd.Reset();  // the child closed its input (EPIPE): the rest is not wanted
        }
        continue;
      }
      ssize_t r = ::read(fd.get(), buf, sizeof buf);
      if (r > 0) {
        (&fd == &p.stdout_reader ? result.out : result.err).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.Reset();
      }
    }
  }
  return true;
}

// Waits for the child to end; false if the deadline passes first. Portable: waitpid alone.
bool reap(pid_t pid, int& status, std::optional<Clock::time_point> deadline) {
  if (!deadline) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
  }
  // The output pipes are closed, so the child is ending: poll briefly rather than block forever.
  while (Clock::now() < *deadline) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace

std::string DescribeWaitStatus(int status) {
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = ::strsignal(WTERMSIG(status));
    std::string text = name != nullptr ? name : fmt::format("signal {}", WTERMSIG(status));
    return "signal: " + ToLowerAscii(text);
  }
  return fmt::format("wait status {}", status);
}

Result<std::string> LookPath(std::string_view name, std::string_view path_list) {
  auto executable = [](const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
  };
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    if (executable(path)) return path;
    struct stat st;
    int err = ::stat(path.c_str(), &st) != 0 ? errno : (S_ISDIR(st.st_mode) ? EISDIR : EACCES);
    return Error(fmt::format("exec: \"{}\": {}", name, std::strerror(err)),
                 err == ENOENT ? ErrorKind::kNotFound : ErrorKind::kOther);
  }
  if (!name.empty()) {
    for (size_t start = 0;;) {
      size_t colon = path_list.find(':', start);
      std::string_view dir = path_list.substr(
          start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
      std::string candidate = dir.empty() ? std::string(name) : fmt::format("{}/{}", dir, name);
      if (executable(candidate)) return dir.empty() ? "./" + candidate : candidate;
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
  }
  return Error(fmt::format("exec: \"{}\": executable file not found in $PATH", name),
               ErrorKind::kNotFound);
}

Result<std::string> LookPath(std::string_view name) { return LookPath(name, pathOf({})); }

ProcessResult RunProcess(const ProcessRequest& request) {
  ProcessResult result;
  auto image = prepare(request);
  if (!image) {
    result.status = image.error();
    return result;
  }
  auto plumbing = plumb(request, /*allow_capture=*/true);
  if (!plumbing) {
    result.status = plumbing.error();
    return result;
  }
  std::optional<Clock::time_point> deadline;
  if (request.timeout) deadline = Clock::now() + *request.timeout;
  auto pid = forkExec(request, *image, *plumbing);
  for (auto& fd : plumbing->child) fd.Reset();
  if (!pid) {
    result.status = pid.error();
    return result;
  }
  int status = 0;
  bool in_time = pump(*plumbing, request.stdin_text.value_or(""), result, deadline) &&
                 reap(*pid, status, deadline);
  if (!in_time) {
    ::kill(request.new_process_group ? -*pid : *pid, SIGKILL);
    ::waitpid(*pid, &status, 0);
    result.timed_out = true;
  }
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    result.status = Error(DescribeWaitStatus(status));
  }
  return result;
}

Result<SpawnedProcess> SpawnProcess(const ProcessRequest& request) {
  TW_ASSIGN_OR_RETURN(ExecImage image, prepare(request));
  ProcessRequest quiet = request;
  quiet.stdin_text.reset();  // no one would feed it
  TW_ASSIGN_OR_RETURN(Plumbing plumbing, plumb(quiet, /*allow_capture=*/false));
  TW_ASSIGN_OR_RETURN(pid_t pid, forkExec(quiet, image, plumbing));
  return SpawnedProcess{pid};
}

Result<pid_t> StartDetached(const std::string& executable, const std::vector<std::string>& args,
                            int output_fd) {
  ProcessRequest request;
  request.argv.push_back(executable);
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  TW_ASSIGN_OR_RETURN(ExecImage image, prepare(request));
  UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_in.valid()) return Error(fmt::format("open /dev/null: {}", std::strerror(errno)));
  UniqueFd pid_reader, pid_writer, error_reader, error_writer;
  TW_RETURN_IF_ERROR(makePipe(pid_reader, pid_writer));
  TW_RETURN_IF_ERROR(makePipe(error_reader, error_writer));
  const int stdio[3] = {null_in.get(), output_fd, output_fd};

  pid_t middle = ::fork();
  if (middle < 0) return Error(fmt::format("fork: {}", std::strerror(errno)));
  if (middle == 0) {
    // The intermediate process: starts the worker, tells its id, and exits, so that the worker is
    // handed to the system's reaper instead of becoming our child.
    pid_t worker = ::fork();
    if (worker == 0) execChild(image, "", /*new_group=*/true, stdio, error_writer.get());
    int report = worker > 0 ? worker : -errno;
    (void)!::write(pid_writer.get(), &report, sizeof report);
    ::_exit(0);
  }
  pid_writer.Reset();
  error_writer.Reset();
  int status;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int report = 0;
  ssize_t n;
  do {
    n = ::read(pid_reader.get(), &report, sizeof report);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof report)) return Error("fork: the starter process failed");
  if (report < 0) return Error(fmt::format("fork: {}", std::strerror(-report)));
  if (int err = readExecError(error_reader.get()); err != 0) return execError(image.path, err);
  return static_cast<pid_t>(report);
}

}  // namespace tarnwick::utils
