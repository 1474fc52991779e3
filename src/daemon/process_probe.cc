#include "daemon/process_probe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "utils/file_util.h"

namespace tarnwick::daemon {
namespace {

// The whole content of a /proc file, or nullopt when it cannot be read.
std::optional<std::string> readProcFile(const std::string& path) {
  auto content = utils::ReadFile(path);
  if (!content) return std::nullopt;
  return std::move(content).value();
}

std::optional<std::string> readProcLink(const std::string& path) {
  auto target = utils::ReadLink(path);
  if (!target) return std::nullopt;
  return std::move(target).value();
}

// The kernel marks a file that was replaced or removed after the process started it.
std::string_view withoutDeletedMark(std::string_view path) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.substr(path.size() - kDeleted.size()) == kDeleted) {
    path.remove_suffix(kDeleted.size());
  }
  return path;
}

// The state letter of /proc/<pid>/stat ("R", "S", "Z", ...), or 0 when it cannot be read. The
// state follows the command name in parentheses, which may itself hold blanks and parentheses.
char processState(pid_t pid) {
  auto stat = readProcFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return 0;
  size_t close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return 0;
  return (*stat)[close + 2];
}

}  // namespace

bool ProcessAlive(pid_t pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0) return false;
  char state = processState(pid);
  return state != 'Z' && state != 'X';
}

bool RunsWorker(pid_t pid, std::string_view self_executable) {
  const std::string proc = "/proc/" + std::to_string(pid);
  auto exe = readProcLink(proc + "/exe");
  if (!exe || self_executable.empty()) return true;
  if (withoutDeletedMark(*exe) != withoutDeletedMark(self_executable)) return false;
  auto cmdline = readProcFile(proc + "/cmdline");
  if (!cmdline) return true;
  // Arguments are separated (and ended) by NUL bytes; the second one is the first argument.
  size_t first_end = cmdline->find('\0');
  if (first_end == std::string::npos) return false;
  std::string_view rest = std::string_view(*cmdline).substr(first_end + 1);
  return rest.substr(0, rest.find('\0')) == kWorkerArgument;
}

}  // namespace tarnwick::daemon
