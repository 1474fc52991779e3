#include "service/log_follower.h"

#include "utils/process.h"

namespace tarnwick::service {

Status runLogFollower(const std::vector<std::string>& argv) {
  utils::ProcessSpec spec;
  spec.argv = argv;
  spec.stdout_mode = utils::StreamMode::kInherit;
  spec.stderr_mode = utils::StreamMode::kInherit;
  return utils::RunProcess(spec).status;
}

}  // namespace tarnwick::service
