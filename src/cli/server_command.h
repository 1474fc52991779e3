// The --server sub-command runner: installs, starts, stops, restarts, reports or uninstalls the
// program as a system service, and hands over between the service and the background worker,
// which never run at the same time: switching the service on (start, install) stops the worker
// first; uninstalling the service starts the worker again.
#pragma once

#include <string>
#include <vector>

namespace tarnwick::cli {

// Carries out `tarnwick --server <args>` (the first argument, matched exactly; the rest is
// ignored). Failures are printed; the result is the process's exit status (cli/outcome.h).
int runServerCommand(const std::vector<std::string>& args);

}  // namespace tarnwick::cli
