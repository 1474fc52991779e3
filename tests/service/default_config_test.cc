/*
 * Checks how the default service configuration is built from the platform and from facts about the
 * running process. The first test hands those facts to defaultServiceConfigFrom directly, so it
 * can try paths that a test run would not have. The second goes through
 * createDefaultServiceConfig, which gathers the facts itself, and compares the result with what
 * the utils functions report for this process.
 */
#include "service/default_config.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "service/service_test_env.h"
#include "utils/self.h"

namespace tarnwick::service {
namespace {

TEST(DefaultServiceConfigTest, PathsFromProcessFacts) {
  const struct {
    const char* label;
    const char* exec;
    const char* start;
    std::optional<std::string> cwd;
    const char* want_exec;
    const char* want_dir;
  } cases[] = {
      {"absolute executable", "/opt/tw/bin/tarnwick", "/srv/x", "/srv/x", "/opt/tw/bin/tarnwick",
       "/srv/x"},
      {"run as ./tarnwick from D", "./tarnwick", "/home/u/site", "/home/u/site",
       "/home/u/site/tarnwick", "/home/u/site"},
      {"relative with parents", "../bin/./tarnwick", "/home/u/site", "/elsewhere",
       "/home/u/bin/tarnwick", "/elsewhere"},
      {"\"./\" alone is kept", "./", "/d", "/d", "/d", "/d"},
      {"relative, start directory unknown", "bin/tarnwick", "", "/w", "/w/bin/tarnwick", "/w"},
      {"unknown executable", "", "/s", "/w", "/w/tarnwick", "/w"},
      {"nothing known", "", "", std::nullopt, "./tarnwick", "/tmp"},
  };
  PlatformInfo info;
  info.OSType = "linux";
  info.UserLevel = false;
  for (const auto& c : cases) {
    // The working directory comes from cwd, not from start: with start /home/u/site and cwd
    // /elsewhere, ../bin/./tarnwick becomes /home/u/bin/tarnwick while the logs go under
    // /elsewhere. A missing cwd is passed as a getwd error and gives /tmp.
    ProcessFacts facts{c.exec, c.start,
                       c.cwd ? Result<std::string>(*c.cwd) : Result<std::string>(Error("getwd"))};
    ServiceConfig config = defaultServiceConfigFrom(info, facts);
    EXPECT_EQ(config.ExecPath, c.want_exec) << c.label;
    EXPECT_EQ(config.WorkingDir, c.want_dir) << c.label;
    EXPECT_EQ(config.LogFile, std::string(c.want_dir) + "/logs/tarnwick.log") << c.label;
    EXPECT_EQ(config.ErrorFile, std::string(c.want_dir) + "/logs/tarnwick-error.log") << c.label;
  }

  // With the root as working directory, adding /logs must not double the slash. The concatenation
  // in the loop would expect //logs, so this case is checked apart.
  ServiceConfig config = defaultServiceConfigFrom(info, ProcessFacts{"/x", "/", std::string("/")});
  EXPECT_EQ(config.ServiceName, "com.company.tarnwick");
  EXPECT_EQ(config.DisplayName, "Tarnwick");
  EXPECT_EQ(config.Description, "Tarnwick");
  EXPECT_EQ(config.Platform, "linux");
  EXPECT_EQ(config.Args, std::vector<std::string>{"--run"});
  EXPECT_EQ(config.LogFile, "/logs/tarnwick.log");
  EXPECT_FALSE(config.UserLevel);
  EXPECT_TRUE(config.Autostart);
  EXPECT_EQ(config.RestartPolicy, "always");
  EXPECT_EQ(config.Environment, (std::map<std::string, std::string>{{"GIN_MODE", "release"}}));
}

TEST(DefaultServiceConfigTest, FromThisProcess) {
  Sandbox box;
  auto detector = NewPlatformDetector(DetectorOptions{BuildPlatform{"darwin", "arm64"}});
  auto config = createDefaultServiceConfig(*detector);
  EXPECT_EQ(config->ExecPath, utils::ExecutablePath());
  EXPECT_EQ(config->WorkingDir, *utils::CurrentDirectory());
  EXPECT_EQ(config->Platform, "");  // not detected yet
}

}  // namespace
}  // namespace tarnwick::service
