#include "service/manager_factory.h"

#include <fmt/format.h>

#include "service/darwin_service.h"
#include "service/linux_service.h"
#include "service/platform_detector.h"

namespace tarnwick::service {

Result<std::unique_ptr<ServiceManager>> CreateServiceManager(const ManagerOptions& options) {
  std::shared_ptr<PlatformDetector> detector = NewPlatformDetector(options.detector);
  const PlatformInfo& info = detector->Detect();
  if (!detector->IsSupported()) {
    return Error(fmt::format("当前平台 {} 不受支持", info.Platform));
  }
  if (info.OSType == "linux") {
    if (info.ServiceMgr == "systemd" || info.ServiceMgr == "sysvinit") {
      return std::unique_ptr<ServiceManager>(NewLinuxServiceManager(detector, options));
    }
    return Error(
        fmt::format("Linux系统 {} 不支持的服务管理器: {}", info.Platform, info.ServiceMgr));
  }
  if (info.OSType == "darwin") {
    return std::unique_ptr<ServiceManager>(NewDarwinServiceManager(detector));
  }
  return Error(fmt::format("不支持的操作系统: {}", info.Platform));
}

}  // namespace tarnwick::service
