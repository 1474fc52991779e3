// The --daemon sub-command runner: starts, stops, restarts or reports the background worker and
// prints the outcome as one line on standard output.
#pragma once

#include <string>
#include <vector>

namespace tarnwick::cli {

// Carries out `tarnwick --daemon <args>`: start, stop, restart or status (the first argument,
// matched exactly; the rest is ignored). Prints a usage line for no argument and a hint for an
// unknown one. Failures are printed; the result is the process's exit status (cli/outcome.h).
int runDaemonCommand(const std::vector<std::string>& args);

}  // namespace tarnwick::cli
