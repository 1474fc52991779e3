// What a service manager answers while its service file is missing, one table for both managers:
// each operation that needs the file is refused with its message, and no command is run.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "service/service_manager.h"
#include "support/stand_ins.h"
#include "utils/error.h"

namespace tarnwick::service {

struct NotInstalledCase {
  const char* label;
  Status (ServiceManager::*action)();
  const char* want;
};

// Restart is refused by the launchd manager only: systemd decides itself whether it knows a unit.
inline constexpr NotInstalledCase kNotInstalledCases[] = {
    {"start", &ServiceManager::StartService, "服务未安装，请先安装服务"},
    {"stop", &ServiceManager::StopService, "服务未安装"},
    {"restart", &ServiceManager::RestartService, "服务未安装"},
    {"enable", &ServiceManager::EnableAutostart, "服务未安装"},
    {"disable", &ServiceManager::DisableAutostart, "服务未安装"},
    {"uninstall", &ServiceManager::UninstallService, "服务未安装"},
};

// Tries every case on `manager` (restart only when `restart_refused`), then checks that no
// stand-in was run and that autostart reads as off. Call it under ASSERT_NO_FATAL_FAILURE.
inline void ExpectRefusedWhileNotInstalled(ServiceManager& manager,
                                           const testing::StandIns& stand_ins,
                                           bool restart_refused) {
  for (const NotInstalledCase& c : kNotInstalledCases) {
    if (!restart_refused && std::string_view(c.label) == "restart") continue;
    Status status = (manager.*c.action)();
    ASSERT_FALSE(status.ok()) << c.label;
    EXPECT_EQ(status.error().message(), c.want) << c.label;
  }
  EXPECT_EQ(stand_ins.Calls(), std::vector<std::string>{});
  EXPECT_FALSE(manager.IsAutostartEnabled());
}

}  // namespace tarnwick::service
