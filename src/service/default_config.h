// The default service description, computed from the facts of this process. The facts are
// parameters here so that every branch (relative executable paths, no working directory) can be
// exercised; createDefaultServiceConfig passes the real ones.
//
// Thread safety: pure function.
#pragma once

#include <memory>
#include <string>

#include "service/platform_detector.h"
#include "service/service_manager.h"
#include "utils/error.h"

namespace tarnwick::service {

struct ProcessFacts {
  std::string executable_path;  // as the operating system reports it; "" when unknown
  std::string start_directory;  // the working directory at start-up; "" when unknown
  Result<std::string> current_directory = Error("unknown");
};

ServiceConfig defaultServiceConfigFrom(const PlatformInfo& info, const ProcessFacts& facts);

}  // namespace tarnwick::service
