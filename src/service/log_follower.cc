/*
 * Runs the follower on our own output streams, so nothing is captured, and returns its status once
 * it ends.
 */
#include "service/log_follower.h"

#include "utils/process.h"

namespace tarnwick::service {

Status runLogFollower(const std::vector<std::string>& argv) {
  utils::ProcessRequest request;
  request.argv = argv;
  request.stdout_mode = utils::StreamMode::kInherit;
  request.stderr_mode = utils::StreamMode::kInherit;
  return utils::RunProcess(request).status;
}

}  // namespace tarnwick::service
