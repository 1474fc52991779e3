#include "cli/server_command.h"

namespace tarnwick::cli {

void runServerCommand(const std::vector<std::string>& /*args*/) {}

}  // namespace tarnwick::cli
