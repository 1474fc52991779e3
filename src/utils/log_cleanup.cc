// The log clean-up task: deletes old log files in logs/ once at start and then daily.

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "utils/file_time.h"
#include "utils/log_internal.h"
#include "utils/logger.h"

namespace tarnwick::utils {
namespace internal {
namespace {

// The names in `dir` matching "*.log*", sorted; false if the directory cannot be listed.
bool listLogNames(const std::string& dir, std::vector<std::string>& names) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  while (const dirent* entry = ::readdir(d)) {
    // No FNM_PERIOD: "*" matches a leading dot as well.
    if (::fnmatch("*.log*", entry->d_name, 0) == 0) names.emplace_back(entry->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return true;
}

// Now moved back seven calendar days in local time (same wall-clock time, DST-aware).
timespec cutoffTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::tm tm{};
  localtime_r(&now.tv_sec, &tm);
  tm.tm_mday -= 7;
  tm.tm_isdst = -1;
  timespec cutoff{};
  cutoff.tv_sec = std::mktime(&tm);
  cutoff.tv_nsec = now.tv_nsec;
  return cutoff;
}

bool earlier(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

int CleanOldLogsIn(const std::string& dir) {
  struct stat dir_stat {};
  if (::stat(dir.c_str(), &dir_stat) != 0 && errno == ENOENT) return 0;

  std::vector<std::string> names;
  if (!listLogNames(dir, names)) return 0;

  timespec cutoff = cutoffTime();
  int removed = 0;
  for (const std::string& name : names) {
    std::string path = dir + "/" + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    if (!earlier(ModificationTimeOf(st), cutoff)) continue;
    if (std::remove(path.c_str()) == 0) ++removed;
  }
  Logger* panel = GetPanelLogger();
  if (removed > 0 && panel != nullptr) {
    panel->Info("自动清理了 {} 个超过7天的日志文件", removed);
  }
  return removed;
}

void StartLogCleanup(std::string dir) {
  std::thread([dir = std::move(dir)] {
    auto next = std::chrono::steady_clock::now();
    for (;;) {
      CleanOldLogsIn(dir);
      next += std::chrono::hours(24);
      std::this_thread::sleep_until(next);
    }
  }).detach();
}

}  // namespace internal

int cleanOldLogs() { return internal::CleanOldLogsIn(internal::LogsDir()); }

}  // namespace tarnwick::utils
