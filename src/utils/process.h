// Running other programs: to their end with their output captured, or detached in the background.
//
// No shell is involved: arguments reach the program exactly as given. A program name without "/"
// is looked up on PATH at the time of the call (the PATH of the child's environment), so tests put
// stand-ins first on PATH.
//
// Thread safety: the functions may be called from any thread; each call owns its child.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace tarnwick::utils {

// Where a child's standard output or standard error goes.
enum class StreamMode {
  kCapture,  // into the result
  kInherit,  // our own stream
  kNull,     // the null device
  kFile,     // appended to ProcessRequest::output_file / error_file (created 0644 if missing)
};

struct ProcessRequest {
  std::vector<std::string> argv;           // argv[0] is the program
  std::string cwd;                         // working directory; "" = ours
  std::map<std::string, std::string> env;  // added to, or replacing in, our environment
  std::optional<std::string>
      stdin_text;  // fed to standard input, then closed; nullopt = null device
  StreamMode stdout_mode = StreamMode::kCapture;
  StreamMode stderr_mode = StreamMode::kCapture;
  // Standard error shares standard output's destination, so a capture holds both in the order
  // written (stderr_mode is then not used).
  bool merge_stderr = false;
  std::string output_file;         // standard output's file for StreamMode::kFile
  std::string error_file;          // standard error's file for StreamMode::kFile
  bool new_process_group = false;  // the child leads a process group of its own
  // After this long the child (its whole group, when it leads one) is killed with SIGKILL.
  std::optional<std::chrono::milliseconds> timeout;
};

struct ProcessResult {
  std::string out;      // captured standard output (with merge_stderr: both streams)
  std::string err;      // captured standard error
  int exit_code = -1;   // the exit status when the program exited by itself, otherwise -1
  int term_signal = 0;  // the signal that ended it, otherwise 0
  bool timed_out = false;
  // Ok for exit status 0; otherwise the cause: "exit status N", "signal: <name>", or why the
  // program could not be started (for example `exec: "foo": executable file not found in $PATH`).
  Status status;
};

// Runs the program to its end (or its time-out) and collects what it wrote.
ProcessResult RunProcess(const ProcessRequest& request);

// A started child that the caller waits for (or kills) itself.
struct SpawnedProcess {
  pid_t pid = -1;
};
// Starts the program without waiting. Captured streams are not supported here (kCapture counts as
// kNull). Fails when the program cannot be started.
Result<SpawnedProcess> SpawnProcess(const ProcessRequest& request);

// Resolves a command name as a shell would find it: a name with a "/" is a path (relative ones
// against the working directory); any other name is searched on `path_list` (a PATH value; an
// empty element means the working directory). The file must be a regular, executable file.
Result<std::string> LookPath(std::string_view name, std::string_view path_list);
// The same on the PATH of our environment.
Result<std::string> LookPath(std::string_view name);

// Starts `executable` (a path) with `args` in the background: it leads a new process group of its
// own (so an interrupt typed at our terminal does not reach it), stays in our session, reads the
// null device and writes standard output and standard error to `output_fd`. It is started through
// an intermediate process that exits at once, so it is never our child: nothing of it lingers as
// a zombie of ours when it ends, however long we live. Returns its process id once it runs the
// program; fails when it could not be started.
Result<pid_t> StartDetached(const std::string& executable, const std::vector<std::string>& args,
                            int output_fd);

// "exit status N" or "signal: <name>" for a waitpid status.
std::string DescribeWaitStatus(int status);

}  // namespace tarnwick::utils
