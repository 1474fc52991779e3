// Who owns a directory, and handing files that a root process created on a user's behalf back to
// that user.
//
// `sudo tarnwick --server install` runs as root in a directory that belongs to someone else; the
// service then runs as that directory's owner, so what the command creates there (the
// configuration template, logs/ and its files) must belong to the owner too.
//
// Thread safety: the functions keep no state; HandBackNewFiles is used by one thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "utils/error.h"

namespace tarnwick::utils {

struct Account {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string user;   // the user's name; the number when the user database has no entry
  std::string group;  // the name of the user's primary group (the number likewise)
};

// The account of user id `uid`: its name and primary group from the user database.
Account AccountOf(uid_t uid);
// The account that owns `path` (its primary group, not the file's group).
Result<Account> OwnerOf(const std::string& path);

// Remembers which of `paths` do not exist yet. Release (or the destructor) gives each of them
// that exists by then, and is owned by root, to the owner of `dir`, when this process runs as
// root and `dir` belongs to another user. Paths that existed before are never touched.
class HandBackNewFiles {
 public:
  HandBackNewFiles(std::string dir, std::vector<std::string> paths);
  ~HandBackNewFiles() { Release(); }
  HandBackNewFiles(const HandBackNewFiles&) = delete;
  HandBackNewFiles& operator=(const HandBackNewFiles&) = delete;

  void Release();

 private:
  std::string dir_;
  std::vector<std::string> new_paths_;
};

}  // namespace tarnwick::utils
