// The service definition file on disk (the systemd unit or the launchd agent): whether it is
// there, when it changed, writing it whole with permission 0644, and removing it.
//
// Thread safety: the functions may be called from any thread; concurrent writers of one path
// leave one of the writers' contents.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace tarnwick::service {

// True when a file-status query on `path` succeeds (whatever kind of file it names).
bool PathExists(const std::string& path);

// The modification time of `path`; nullopt when its status cannot be had.
std::optional<std::chrono::system_clock::time_point> ModificationTime(const std::string& path);

// Replaces `path` with `text` atomically (a reader, systemd among them, sees the old or the new
// file, never a torn one; a failed write leaves the old file) and sets its permission to exactly
// 0644 whatever the umask. The directory must exist.
Status WriteServiceFile(const std::string& path, std::string_view text);

// Removes `path`; a path where nothing exists is no failure.
Status RemoveFileIfPresent(const std::string& path);

}  // namespace tarnwick::service
