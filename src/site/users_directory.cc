/*
 * Serves user hashes from a snapshot that is replaced whole under the mutex, so a caller holding
 * an older one can go on reading it. Open stamps the file and makes the first reading; Recheck
 * later compares a fresh stamp with the stored one and reads again when they differ. An atomic due
 * time turns most callers away before they touch the file or the mutex.
 */
#include "site/users_directory.h"

#include <cerrno>
#include <cstring>

#include "config/users_file.h"
#include "utils/file_time.h"
#include "utils/logger.h"

namespace tarnwick::site {

Result<UsersDirectory::Stamp> UsersDirectory::stampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return Error(fmt::format("用户文件 {}: {}", path, std::strerror(errno)));
  }
  const timespec modified = utils::ModificationTimeOf(st);
  return Stamp{static_cast<int64_t>(modified.tv_sec), static_cast<int64_t>(modified.tv_nsec),
               static_cast<int64_t>(st.st_size), static_cast<uint64_t>(st.st_ino),
               static_cast<uint64_t>(st.st_dev)};
}

Result<std::unique_ptr<UsersDirectory>> UsersDirectory::Open(std::string path) {
  std::unique_ptr<UsersDirectory> users(new UsersDirectory(std::move(path)));
  // Stamped before the content is read: a write landing in between leaves the older stamp stored,
  // so a later recheck sees a difference and reads again.
  auto stamp = stampOf(users->path_);
  if (!stamp.ok()) return stamp.error();
  TW_RETURN_IF_ERROR(users->read(*stamp));
  return users;
}

Status UsersDirectory::read(const Stamp& stamp) {
  auto users = config::ReadUsersFile(path_);
  std::lock_guard lock(mu_);
  // Stored even when the reading failed, so the same malformed file is not parsed and logged again
  // until its stamp changes.
  stamp_ = stamp;
  if (!users.ok()) return users.error();
  auto reading = std::make_shared<Reading>();
  for (config::UserHash& user : *users) reading->hashes.emplace(user.Name, std::move(user.Hash));
  reading->generation = ++generations_;
  current_ = std::move(reading);
  return Ok();
}

void UsersDirectory::Recheck(Clock::time_point now) {
  const int64_t at = now.time_since_epoch() / std::chrono::nanoseconds(1);
  int64_t due = next_check_.load(std::memory_order_relaxed);
  // One caller a period looks; the others go on with the reading in force.
  if (at < due) return;
  const int64_t next = at + kRecheckEvery / std::chrono::nanoseconds(1);
  // A caller that loses this exchange leaves, because another has just claimed the period.
  if (!next_check_.compare_exchange_strong(due, next, std::memory_order_relaxed)) return;
  auto stamp = stampOf(path_);
  Stamp seen;
  {
    std::lock_guard lock(mu_);
    seen = stamp_;
  }
  if (!stamp.ok()) {
    if (seen != Stamp{})
      utils::IndexLog("重新读取用户文件失败, 仍使用上次读取的用户: {}", stamp.error().message());
    std::lock_guard lock(mu_);
    // The empty stamp marks the failure: further failures stay silent, and a file that comes back
    // differs from it and is read.
    stamp_ = Stamp{};
    return;
  }
  if (*stamp == seen) return;
  if (Status status = read(*stamp); !status.ok()) {
    utils::IndexLog("重新读取用户文件失败, 仍使用上次读取的用户: {}", status.error().message());
  } else {
    utils::IndexLog("已重新读取用户文件 {}", path_);
  }
}

std::shared_ptr<const UsersDirectory::Reading> UsersDirectory::Current() const {
  std::lock_guard lock(mu_);
  return current_;
}

}  // namespace tarnwick::site
