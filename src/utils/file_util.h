// File-system steps shared by the configuration file, the PID file, the service files and the logs:
// directories, whole-file reads and writes, the atomic replace.
//
// Failures carry the operation, the path and the system's reason, for example
// "open app_config/config.toml: Permission denied"; a path that does not exist gives an error of
// kind kNotFound.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "utils/error.h"

namespace tarnwick::utils {

// "<op> <path>: <strerror(err)>", of kind kNotFound when `err` is ENOENT.
Error SystemError(std::string_view op, std::string_view path, int err);

// Writes all of `data` to `fd`, continuing short writes; `path` names the file in the error.
Status WriteAll(int fd, std::string_view data, std::string_view path);

// Creates `dir` and any missing parents with `mode` (the umask applies). An existing directory is
// fine; an existing non-directory is "mkdir <path>: Not a directory".
Status MakeDirAll(const std::string& dir, mode_t mode);

// The whole content of `path`.
Result<std::string> ReadFile(const std::string& path);

// The target of the symbolic link at `path`.
Result<std::string> ReadLink(const std::string& path);

// Writes `data` to `path`, creating it with `mode` (the umask applies) or truncating it in place.
// A failure can leave the file partly written; use ReplaceFileAtomically where that matters.
Status WriteFileTruncating(const std::string& path, std::string_view data, mode_t mode);

// Replaces the content of `path` with `data` so that readers see either the old or the new
// content, never a mix: the data goes to a temporary file in the same directory, is flushed to
// disk, takes the old file's permission bits (and owner, where allowed) and is renamed over the
// path. A new file gets 0600 less the umask. A symbolic link at `path` is followed, so its target
// is replaced. On failure the temporary file is removed and the old file is left untouched. The
// directory must exist.
Status ReplaceFileAtomically(const std::string& path, std::string_view data);

}  // namespace tarnwick::utils
