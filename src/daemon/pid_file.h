// The PID file's content: the worker's process id as decimal ASCII digits, nothing else.
//
// Reading accepts what a person might write by hand as well: ASCII white space at both ends (a
// final line feed) and an optional sign. A number that cannot name one process (zero, a negative
// number, one beyond the range of process ids) is refused: signalling it would reach a process
// group or every process we may signal.
//
// Thread safety: pure functions.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "utils/error.h"

namespace tarnwick::daemon {

// The file's text for `pid`: digits only, no sign, no leading zeros, no line feed.
std::string FormatPid(pid_t pid);

// The process id in `text`; the error's message is the reason, for example `无效的数字 "abc"`.
Result<pid_t> ParsePid(std::string_view text);

}  // namespace tarnwick::daemon
