// The --daemon sub-command runner.
#pragma once

#include <string>
#include <vector>

namespace tarnwick::cli {

// Carries out `tarnwick --daemon <args>`; prints its outcome. Background process control is not
// built yet: the runner does nothing until it is.
void runDaemonCommand(const std::vector<std::string>& args);

}  // namespace tarnwick::cli
