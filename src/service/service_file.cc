/*
 * Wraps stat, unlink and an atomic replace in small stateless helpers, each of which queries or
 * changes the path anew on every call.
 */
#include "service/service_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "utils/file_time.h"
#include "utils/file_util.h"

namespace tarnwick::service {

bool PathExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::optional<std::chrono::system_clock::time_point> ModificationTime(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  using namespace std::chrono;
  const timespec modified = utils::ModificationTimeOf(st);
  auto since_epoch = seconds(modified.tv_sec) + nanoseconds(modified.tv_nsec);
  return system_clock::time_point(duration_cast<system_clock::duration>(since_epoch));
}

Status WriteServiceFile(const std::string& path, std::string_view text) {
  TW_RETURN_IF_ERROR(utils::ReplaceFileAtomically(path, text));
  // Runs after the replace, so a failure here is returned as an error although the new text is
  // already in place under `path`.
  if (::chmod(path.c_str(), 0644) != 0) return utils::SystemError("chmod", path, errno);
  return Ok();
}

Status RemoveFileIfPresent(const std::string& path) {
  // ENOENT counts as success, so removal can be repeated; any other errno is reported with the
  // path.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return utils::SystemError("remove", path, errno);
  }
  return Ok();
}

}  // namespace tarnwick::service
