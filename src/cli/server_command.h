// The --server sub-command runner.
#pragma once

#include <string>
#include <vector>

namespace tarnwick::cli {

// Carries out `tarnwick --server <args>`; prints its outcome. System service management is not
// built yet: the runner does nothing until it is.
void runServerCommand(const std::vector<std::string>& args);

}  // namespace tarnwick::cli
