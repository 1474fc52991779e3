// Process resource limits.
#pragma once

namespace tarnwick::utils {

// Raises the soft limit on open files to the hard limit, so a server can hold thousands of idle
// connections where the usual soft default (1024) would refuse them. Best effort: a refusal
// leaves the limit as it was.
void RaiseOpenFileLimit();

}  // namespace tarnwick::utils
