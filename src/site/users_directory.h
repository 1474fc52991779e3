// The users file as last read: each user's bcrypt hash, read again when the file changes.
//
// Recheck looks at the file's status at most once every kRecheckEvery (requests call it, so a
// change is seen within that time of the next request) and reads the file again when its time,
// size or identity changed. Every reading has its own generation, so what was verified against an
// older one (CredentialCache) is dropped. A file that became unreadable or malformed keeps the
// last good reading in force, and the failure is logged once per change (never a line's content).
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "utils/error.h"

namespace tarnwick::site {

class UsersDirectory {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kRecheckEvery{2};

  struct Reading {
    std::unordered_map<std::string, std::string> hashes;  // user name -> bcrypt hash
    uint64_t generation = 0;
  };

  // Reads `path` for the first time; its errors refuse the start.
  static Result<std::unique_ptr<UsersDirectory>> Open(std::string path);

  // Reads the file again if it changed, unless it was looked at less than kRecheckEvery ago.
  void Recheck(Clock::time_point now);
  std::shared_ptr<const Reading> Current() const;

 private:
  struct Stamp {
    bool operator==(const Stamp&) const = default;
    int64_t seconds = 0, nanoseconds = 0, size = 0;
    uint64_t inode = 0, device = 0;
  };
  explicit UsersDirectory(std::string path) : path_(std::move(path)) {}
  static Result<Stamp> stampOf(const std::string& path);
  Status read(const Stamp& stamp);

  const std::string path_;
  std::atomic<int64_t> next_check_{0};  // steady clock, nanoseconds
  mutable std::mutex mu_;
  std::shared_ptr<const Reading> current_;  // guarded by mu_
  Stamp stamp_;                             // of current_, or of the last failed reading
  uint64_t generations_ = 0;                // guarded by mu_
};

}  // namespace tarnwick::site
