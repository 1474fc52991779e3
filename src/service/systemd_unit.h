// The text of the systemd unit file that runs the tool as a service.
//
// The unit's core lines (description, start command, restart policy, working directory, output
// files) are followed by the sandbox the service runs in. The server needs little: network
// sockets, its working directory (configuration and logs/) and the temporary directory, and no
// privileges at all, so everything else is closed. A system unit runs as the owner of the working
// directory; a user unit runs under the user's own manager, which can only apply what needs no
// privileges (the seccomp-based settings), so it gets that part of the sandbox.
//
// Thread safety: pure functions.
#pragma once

#include <string>

#include "service/service_manager.h"

namespace tarnwick::service {

struct UnitAccount {
  std::string user;
  std::string group;
};

// The unit file text, lines separated by "\n" with no line break after the last. `account` names
// User= and Group= of a system unit; a user unit (`account` null) has neither.
std::string SystemdUnitText(const ServiceConfig& config, const UnitAccount* account);

}  // namespace tarnwick::service
