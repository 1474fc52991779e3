// Running a log follower (tail -f, journalctl -f) attached to our own standard output and
// standard error until it ends, normally when the user presses Ctrl+C.
#pragma once

#include <string>
#include <vector>

#include "utils/error.h"

namespace tarnwick::service {

// Runs `argv` (the program looked up on PATH) and waits; its failure ("exit status N", or why it
// could not be started) is returned as it is.
Status runLogFollower(const std::vector<std::string>& argv);

}  // namespace tarnwick::service
