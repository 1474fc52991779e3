/*
 * Wraps POSIX file calls so that failures come back as Error values carrying the operation, the
 * path and the system's message. Reads and writes interrupted by a signal are retried.
 * ReplaceFileAtomically takes the longest path: it finds the real target, fills a temporary file
 * beside it, renames that over the target and then syncs the directory, so a reader opening the
 * path gets the old content or the new. WriteFileTruncating writes in place and gives no such
 * guarantee.
 */
#include "utils/file_util.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <vector>

#include "utils/unique_fd.h"

namespace tarnwick::utils {
namespace {

// Flushes the directory entry of a finished rename; best effort, the data itself is already safe.
void syncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Writes the temporary file fully and gives it the final permission bits and owner.
Status fillTemporary(UniqueFd& fd, const std::string& tmp, std::string_view data,
                     const struct stat* old) {
  TW_RETURN_IF_ERROR(WriteAll(fd.get(), data, tmp));
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd.get()) != 0) return SystemError("sync", tmp, errno);
  if (old != nullptr) {
    // mkostemp creates the file with mode 0600, so an existing target's bits are copied over; a
    // new file keeps 0600.
    if (::fchmod(fd.get(), old->st_mode & 07777) != 0) return SystemError("chmod", tmp, errno);
    if (old->st_uid != ::geteuid() || old->st_gid != ::getegid()) {
      // Only a privileged process may hand the file to another owner; otherwise it stays ours.
      (void)::fchown(fd.get(), old->st_uid, old->st_gid);
    }
  }
  // Some file systems report a failed write only at close, so its result counts before the rename.
  if (int err = fd.Close(); err != 0) return SystemError("close", tmp, err);
  return Ok();
}

}  // namespace

Error SystemError(std::string_view op, std::string_view path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, std::strerror(err)),
               err == ENOENT ? ErrorKind::kNotFound : ErrorKind::kOther);
}

Status WriteAll(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError("write", path, errno);
    }
    // write may take fewer bytes than asked; the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

Status MakeDirAll(const std::string& dir, mode_t mode) {
  std::filesystem::path prefix;
  // Creates each prefix in turn: "/a/b" tries "/a", then "/a/b". A trailing slash yields an empty
  // part, which is skipped.
  for (const auto& part : std::filesystem::path(dir)) {
    prefix /= part;
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    const std::string p = prefix.string();
    if (::mkdir(p.c_str(), mode) == 0) continue;
    int err = errno;
    struct stat st;
    // An existing directory is fine, also one that another process has just made. stat follows
    // links, so a link to a directory passes too.
    if (err == EEXIST && ::stat(p.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      err = ENOTDIR;
    }
    return SystemError("mkdir", p, err);
  }
  return Ok();
}

Result<std::string> ReadFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return SystemError("open", path, errno);
  std::string content;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError("read", path, errno);
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  return content;
}

Result<std::string> ReadLink(const std::string& path) {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return SystemError("readlink", path, errno);
    // readlink cuts a long target without an error, so a result that fills the buffer may be
    // incomplete and is read again with twice the room.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

Status WriteFileTruncating(const std::string& path, std::string_view data, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return SystemError("open", path, errno);
  TW_RETURN_IF_ERROR(WriteAll(fd.get(), data, path));
  if (int err = fd.Close(); err != 0) return SystemError("close", path, err);
  return Ok();
}

Status ReplaceFileAtomically(const std::string& path, std::string_view data) {
  std::string target = path;
  struct stat st;
  // rename would replace a link itself, so the link is resolved and the file behind it is
  // replaced.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) target = resolved;
  }

  // Stays null when the target does not exist yet; there is then no mode or owner to copy.
  const struct stat* old = nullptr;
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return SystemError("open", path, EISDIR);
    old = &st;
  } else if (errno != ENOENT) {
    return SystemError("stat", path, errno);
  }

  const std::filesystem::path target_path(target);
  std::string dir = target_path.parent_path().string();
  if (dir.empty()) dir = ".";
  // The temporary file shares the target's directory because rename cannot cross file systems.
  // "conf/a" gives "conf/.a.XXXXXX", and mkostemp fills in the X's in place, so tmp then holds the
  // real name.
  std::string tmp = dir + "/." + target_path.filename().string() + ".XXXXXX";
  UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (fd.get() < 0) return SystemError("open", tmp, errno);

  Status status = fillTemporary(fd, tmp, data, old);
  if (status.ok() && ::rename(tmp.c_str(), target.c_str()) != 0) {
    status = Error(fmt::format("rename {} {}: {}", tmp, target, std::strerror(errno)));
  }
  // A failure before or at the rename leaves the target as it was; only the temporary file has to
  // go.
  if (!status.ok()) {
    ::unlink(tmp.c_str());
    return status;
  }
  syncDirectory(dir);
  return Ok();
}

}  // namespace tarnwick::utils
