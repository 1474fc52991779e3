/*
 * Looks up names in the user and group databases and gives files made by root to the owner of a
 * directory. HandBackNewFiles works in two steps: its constructor records which paths are absent,
 * so it must run before they are created, and Release later changes the owner of those that have
 * appeared. Without root nothing is recorded, so Release does nothing.
 */
#include "utils/account.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "utils/file_util.h"

namespace tarnwick::utils {
namespace {

std::string groupName(gid_t gid) {
  // The lookup puts the entry's strings in this buffer, so the name is copied out on return.
  std::string buffer(16384, '\0');
  struct group entry;
  struct group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->gr_name;
  }
  return std::to_string(gid);
}

}  // namespace

Account AccountOf(uid_t uid) {
  Account account;
  account.uid = uid;
  std::string buffer(16384, '\0');
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    account.user = found->pw_name;
    account.gid = found->pw_gid;
    account.group = groupName(found->pw_gid);
  } else {
    // No entry: systemd and chown take numbers as well.
    account.user = std::to_string(uid);
    account.gid = static_cast<gid_t>(uid);
    account.group = std::to_string(uid);
  }
  return account;
}

Result<Account> OwnerOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return SystemError("stat", path, errno);
  return AccountOf(st.st_uid);
}

HandBackNewFiles::HandBackNewFiles(std::string dir, std::vector<std::string> paths)
    : dir_(std::move(dir)) {
  if (::geteuid() != 0) return;
  for (std::string& path : paths) {
    struct stat st;
    // lstat makes a dangling link count as existing, so it is not recorded as new.
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) new_paths_.push_back(std::move(path));
  }
}

void HandBackNewFiles::Release() {
  // Taking the list first means a second call, such as the destructor's after an explicit Release,
  // finds nothing to do.
  std::vector<std::string> paths = std::move(new_paths_);
  new_paths_.clear();
  if (paths.empty()) return;
  auto owner = OwnerOf(dir_);
  if (!owner || owner->uid == 0) return;
  for (const std::string& path : paths) {
    struct stat st;
    // Only what we made: a root-owned entry that is not a link (lchown would not follow one, but a
    // link is nothing we create).
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != 0 || S_ISLNK(st.st_mode)) continue;
    (void)::lchown(path.c_str(), owner->uid, owner->gid);
  }
}

}  // namespace tarnwick::utils
