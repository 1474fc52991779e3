#include "service/manager_factory.h"

#include <gtest/gtest.h>

#include <string>

#include "service/darwin_service.h"
#include "service/linux_service.h"
#include "service/service_test_env.h"

namespace tarnwick::service {
namespace {

TEST(CreateServiceManagerTest, ChoosesByPlatform) {
  const struct {
    const char* label;
    const char* os;
    bool systemctl;
    bool service;
    const char* want_error;  // nullptr: a manager
    const char* want_kind;   // "linux" or "darwin"
  } cases[] = {
      {"linux without service manager", "linux", false, false, "当前平台 Linux 不受支持", nullptr},
      {"another system", "freebsd", true, false, "当前平台 freebsd 不受支持", nullptr},
      {"linux with systemd", "linux", true, false, nullptr, "linux"},
      {"linux with sysvinit", "linux", false, true, nullptr, "linux"},
      {"macOS", "darwin", false, false, nullptr, "darwin"},
  };
  for (const auto& c : cases) {
    Sandbox box;
    box.env.Set("PATH", box.stand_ins.OnlyStandInsPath());
    if (c.systemctl)
      box.stand_ins.Add("systemctl", "[ \"$1\" = --user ] && exit 1; echo systemd 252");
    if (c.service) box.stand_ins.Add("service");
    box.stand_ins.Add("sw_vers", "echo 14.5");
    box.stand_ins.Add("uname", "echo 6.1");
    ManagerOptions options;
    options.detector = DetectorOptions{BuildPlatform{c.os, "amd64"}, "/nonexistent"};
    options.system_unit_dir = box.units.string();
    auto made = CreateServiceManager(options);
    if (c.want_error) {
      ASSERT_FALSE(made.ok()) << c.label;
      EXPECT_EQ(made.error().message(), c.want_error) << c.label;
      // Refused rows have a null want_kind, from which no std::string may be built below.
      continue;
    }
    ASSERT_TRUE(made.ok()) << c.label << ": " << made.error().message();
    // The first star opens the result, the second the owning pointer; the reference lives only as
    // long as made.
    ServiceManager& manager = **made;
    EXPECT_EQ(manager.GetPlatformInfo().OSType, c.os) << c.label;
    EXPECT_EQ(manager.GetServiceConfig().Platform, c.os) << c.label;
    if (std::string(c.want_kind) == "linux") {
      auto* linux_manager = dynamic_cast<LinuxServiceManager*>(&manager);
      ASSERT_NE(linux_manager, nullptr) << c.label;
      EXPECT_EQ(linux_manager->serviceFilePath(),
                box.units.string() + "/com.company.tarnwick.service")
          << c.label;
      EXPECT_TRUE(linux_manager->useSudo()) << c.label;
    } else {
      auto* darwin_manager = dynamic_cast<DarwinServiceManager*>(&manager);
      ASSERT_NE(darwin_manager, nullptr) << c.label;
      EXPECT_EQ(darwin_manager->serviceFilePath(),
                box.home.string() + "/Library/LaunchAgents/com.company.tarnwick.plist");
    }
  }
}

}  // namespace
}  // namespace tarnwick::service
