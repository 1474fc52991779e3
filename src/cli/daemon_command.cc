#include "cli/daemon_command.h"

namespace tarnwick::cli {

void runDaemonCommand(const std::vector<std::string>& /*args*/) {}

}  // namespace tarnwick::cli
