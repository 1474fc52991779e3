#include "utils/process_figures.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#if defined(__APPLE__)
#include <libproc.h>
#include <sys/proc_info.h>
#elif defined(__linux__)
#include <dirent.h>

#include "utils/file_util.h"
#include "utils/integer_text.h"
#endif

namespace tarnwick::utils {
namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double cpuSeconds() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

#if defined(__linux__)

// The blank-separated field `index` (0 the first) of `text`.
std::string_view field(std::string_view text, int index) {
  for (int i = 0;; ++i) {
    const size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) return {};
    text.remove_prefix(start);
    const size_t end = std::min(text.find_first_of(" \n"), text.size());
    if (i == index) return text.substr(0, end);
    text.remove_prefix(end);
  }
}

std::optional<double> residentBytes() {
  const auto statm = ReadFile("/proc/self/statm");
  if (!statm) return std::nullopt;
  const auto pages = ParseInteger<int64_t>(field(*statm, 1), {.signs = Signs::kNone});
  if (!pages) return std::nullopt;
  return static_cast<double>(*pages) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// Boot time plus the start tick of /proc/self/stat.
std::optional<double> startTime() {
  const auto stat = ReadFile("/proc/self/stat");
  if (!stat) return std::nullopt;
  const size_t close = stat->rfind(')');  // the command name may hold blanks and parentheses
  if (close == std::string::npos) return std::nullopt;
  // Field 22 (starttime) is the 20th after the command name.
  const auto ticks = ParseInteger<int64_t>(field(std::string_view(*stat).substr(close + 1), 19),
                                           {.signs = Signs::kNone});
  if (!ticks) return std::nullopt;
  const auto procStat = ReadFile("/proc/stat");
  if (!procStat) return std::nullopt;
  std::string_view rest = *procStat;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (!line.starts_with("btime ")) continue;
    const auto boot = ParseInteger<int64_t>(field(line, 1), {.signs = Signs::kNone});
    if (!boot) return std::nullopt;
    return static_cast<double>(*boot) +
           static_cast<double>(*ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return std::nullopt;
}

// The entries of /proc/self/fd but the one the count itself holds open.
std::optional<double> openFiles() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return std::nullopt;
  double count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;
}

#elif defined(__APPLE__)

std::optional<double> residentBytes() {
  proc_taskinfo info;
  if (proc_pidinfo(getpid(), PROC_PIDTASKINFO, 0, &info, sizeof info) != sizeof info) {
    return std::nullopt;
  }
  return static_cast<double>(info.pti_resident_size);
}

std::optional<double> startTime() {
  proc_bsdinfo info;
  if (proc_pidinfo(getpid(), PROC_PIDTBSDINFO, 0, &info, sizeof info) != sizeof info) {
    return std::nullopt;
  }
  return static_cast<double>(info.pbi_start_tvsec) +
         static_cast<double>(info.pbi_start_tvusec) / 1e6;
}

// With no buffer, PROC_PIDLISTFDS tells the bytes the list of descriptors takes.
std::optional<double> openFiles() {
  const int bytes = proc_pidinfo(getpid(), PROC_PIDLISTFDS, 0, nullptr, 0);
  if (bytes <= 0) return std::nullopt;
  return static_cast<double>(bytes / PROC_PIDLISTFD_SIZE);
}

#else

std::optional<double> residentBytes() { return std::nullopt; }
std::optional<double> startTime() { return std::nullopt; }
std::optional<double> openFiles() { return std::nullopt; }

#endif

}  // namespace

ProcessFigures ReadProcessFigures() {
  static const double start = startTime().value_or(now());
  return {.cpu_seconds = cpuSeconds(),
          .resident_memory_bytes = residentBytes().value_or(0),
          .start_time_seconds = start,
          .open_files = openFiles().value_or(0)};
}

}  // namespace tarnwick::utils
