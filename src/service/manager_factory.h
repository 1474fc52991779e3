// Choosing the service manager for the platform this runs on.
//
// Thread safety: none; each call detects afresh and makes a manager of its own.
#pragma once

#include <memory>

#include "service/service_manager.h"
#include "utils/error.h"

namespace tarnwick::service {

// Detects the platform and makes its manager: the systemd manager on Linux with systemd or
// SysVinit (system-level units in options.system_unit_dir), the launchd manager on macOS. Fails
// with "当前平台 %s 不受支持" where the detector finds no service manager it supports, with
// "Linux系统 %s 不支持的服务管理器: %s" on Linux with another manager, and with
// "不支持的操作系统: %s" on any other system.
Result<std::unique_ptr<ServiceManager>> CreateServiceManager(const ManagerOptions& options = {});

}  // namespace tarnwick::service
