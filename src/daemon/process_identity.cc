#include "daemon/process_identity.h"

#include <sys/stat.h>

#include <cstring>
#include <string_view>

#if defined(__APPLE__)
#include <libproc.h>
#include <sys/proc.h>
#include <sys/proc_info.h>
#include <sys/sysctl.h>
#else
#include "utils/file_util.h"
#endif

namespace tarnwick::daemon {
namespace {

std::optional<DirectoryIdentity> identityOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return DirectoryIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

#if defined(__linux__) || defined(__APPLE__)

// NUL-separated fields, each ended by a NUL (a last one without its NUL counts as well).
std::vector<std::string> splitAtNul(std::string_view text) {
  std::vector<std::string> fields;
  while (!text.empty()) {
    const size_t end = text.find('\0');
    fields.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return fields;
}

#endif

#if defined(__linux__)

std::string procPath(pid_t pid, const char* name) {
  return "/proc/" + std::to_string(pid) + "/" + name;
}

#elif defined(__APPLE__)

// KERN_PROCARGS2 answers the argument count, the executable's path, NUL padding, the arguments and
// then the environment, all NUL-separated. Only the process's own user (or root) may read it.
std::optional<std::vector<std::string>> parseProcArgs(std::string_view area) {
  int argc = 0;
  if (area.size() < sizeof argc) return std::nullopt;
  std::memcpy(&argc, area.data(), sizeof argc);
  area.remove_prefix(sizeof argc);
  const size_t path_end = area.find('\0');
  if (path_end == std::string_view::npos) return std::nullopt;
  area.remove_prefix(path_end);
  const size_t first = area.find_first_not_of('\0');
  area.remove_prefix(first == std::string_view::npos ? area.size() : first);
  std::vector<std::string> args = splitAtNul(area);
  if (argc < 0 || args.size() < static_cast<size_t>(argc)) return std::nullopt;
  args.resize(static_cast<size_t>(argc));
  return args;
}

#endif

}  // namespace

#if defined(__linux__)

std::optional<bool> IsZombie(pid_t pid) {
  auto stat = utils::ReadFile(procPath(pid, "stat"));
  if (!stat) return std::nullopt;
  // The state letter follows the command name in parentheses, which may hold blanks and
  // parentheses itself: "1234 (a) b) Z 1 ...".
  const size_t close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return std::nullopt;
  const char state = (*stat)[close + 2];
  return state == 'Z' || state == 'X';
}

std::optional<std::vector<std::string>> ArgumentsOf(pid_t pid) {
  auto cmdline = utils::ReadFile(procPath(pid, "cmdline"));
  if (!cmdline) return std::nullopt;
  return splitAtNul(*cmdline);
}

// stat through the link reaches the directory itself, even one removed since (whose link text
// then ends in " (deleted)"), so no path text is compared.
std::optional<DirectoryIdentity> WorkingDirectoryOf(pid_t pid) {
  return identityOf(procPath(pid, "cwd"));
}

#elif defined(__APPLE__)

std::optional<bool> IsZombie(pid_t pid) {
  int mib[] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(pid)};
  struct kinfo_proc info {};
  size_t size = sizeof info;
  if (::sysctl(mib, 4, &info, &size, nullptr, 0) != 0 || size < sizeof info) return std::nullopt;
  return info.kp_proc.p_stat == SZOMB;
}

std::optional<std::vector<std::string>> ArgumentsOf(pid_t pid) {
  int argmax_mib[] = {CTL_KERN, KERN_ARGMAX};
  int argmax = 0;
  size_t size = sizeof argmax;
  if (::sysctl(argmax_mib, 2, &argmax, &size, nullptr, 0) != 0 || argmax <= 0) return std::nullopt;
  std::string area(static_cast<size_t>(argmax), '\0');
  int mib[] = {CTL_KERN, KERN_PROCARGS2, static_cast<int>(pid)};
  size = area.size();
  if (::sysctl(mib, 3, area.data(), &size, nullptr, 0) != 0) return std::nullopt;
  area.resize(size);
  return parseProcArgs(area);
}

// The kernel's path of the directory's vnode, then that directory's identity.
std::optional<DirectoryIdentity> WorkingDirectoryOf(pid_t pid) {
  struct proc_vnodepathinfo info {};
  if (::proc_pidinfo(pid, PROC_PIDVNODEPATHINFO, 0, &info, sizeof info) != sizeof info) {
    return std::nullopt;
  }
  if (info.pvi_cdir.vip_path[0] == '\0') return std::nullopt;
  return identityOf(info.pvi_cdir.vip_path);
}

#else

std::optional<bool> IsZombie(pid_t) { return std::nullopt; }
std::optional<std::vector<std::string>> ArgumentsOf(pid_t) { return std::nullopt; }
std::optional<DirectoryIdentity> WorkingDirectoryOf(pid_t) { return std::nullopt; }

#endif

std::optional<DirectoryIdentity> DirectoryAt(const std::string& path) { return identityOf(path); }

}  // namespace tarnwick::daemon
