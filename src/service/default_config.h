// The default service description, computed from the facts of this process. The facts are
// parameters of defaultServiceConfigFrom, so that every branch (relative executable paths, no
// working directory) can be exercised; createDefaultServiceConfig passes the real ones.
//
// Thread safety: defaultServiceConfigFrom is a pure function; createDefaultServiceConfig reads
// the detector's record, which has one caller at a time.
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

// The defaults: "com.company.tarnwick", the running executable with "--run", the current
// directory and its logs/tarnwick.log and logs/tarnwick-error.log.
std::shared_ptr<ServiceConfig> createDefaultServiceConfig(PlatformDetector& detector);

}  // namespace tarnwick::service
