// The names the public listener answers to, by where it is bound and what is configured.
#include "site/host_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::site {
namespace {

using Hosts = std::optional<std::vector<std::string>>;

TEST(HostCheckTest, NamesOfTheServerByListenerAndSetting) {
  constexpr auto kLoopback = ListenerScope::kLoopback;
  constexpr auto kWildcard = ListenerScope::kWildcard;
  constexpr auto kPublic = ListenerScope::kPublic;
  const Hosts kNone = std::nullopt;
  const Hosts kFiles = std::vector<std::string>{"Files.Example.com", "nas.lan:8080", "[::2]:81"};
  const struct {
    ListenerScope scope;
    const char* configured;  // the host of [webserver] address
    Hosts allowed;
    const char* host;
    bool want;
  } cases[] = {
      // Loopback: the loopback names on any port, in any letter case, with one trailing dot.
      {kLoopback, "127.0.0.1", kNone, "127.0.0.1:8888", true},
      {kLoopback, "127.0.0.1", kNone, "127.0.0.1", true},
      {kLoopback, "127.0.0.1", kNone, "localhost:8888", true},
      {kLoopback, "127.0.0.1", kNone, "LocalHost:1", true},
      {kLoopback, "127.0.0.1", kNone, "localhost.:8888", true},
      {kLoopback, "127.0.0.1", kNone, "localhost..:8888", false},
      {kLoopback, "127.0.0.1", kNone, "[::1]:8888", true},
      {kLoopback, "127.0.0.1", kNone, "[0:0:0:0:0:0:0:1]", true},
      {kLoopback, "127.0.0.1", kNone, "[::2]:8888", false},
      // A rebound name, even one that ends like a loopback name.
      {kLoopback, "127.0.0.1", kNone, "rebind.example:8888", false},
      {kLoopback, "127.0.0.1", kNone, "localhost.rebind.example", false},
      {kLoopback, "127.0.0.1", kNone, "127.0.0.1.rebind.example", false},
      {kLoopback, "127.0.0.1", kNone, "127.0.0.2", false},
      // Malformed values.
      {kLoopback, "127.0.0.1", kNone, "", false},
      {kLoopback, "127.0.0.1", kNone, "localhost:", false},
      {kLoopback, "127.0.0.1", kNone, "localhost:0", false},
      {kLoopback, "127.0.0.1", kNone, "localhost:65536", false},
      {kLoopback, "127.0.0.1", kNone, "localhost:88a", false},
      {kLoopback, "127.0.0.1", kNone, "localhost:80:80", false},
      {kLoopback, "127.0.0.1", kNone, "::1", false},
      {kLoopback, "127.0.0.1", kNone, "[::1", false},
      {kLoopback, "127.0.0.1", kNone, "[::1]x", false},
      {kLoopback, "127.0.0.1", kNone, "[::1%25lo]", false},
      {kLoopback, "127.0.0.1", kNone, "user@localhost", false},
      {kLoopback, "127.0.0.1", kNone, "local host", false},
      {kLoopback, "127.0.0.1", kNone, "localhost/x", false},
      {kLoopback, "127.0.0.1", kNone, ".localhost", false},
      // The configured host, on any port; an IPv6 one comes without brackets.
      {kLoopback, "localhost", kNone, "localhost:9", true},
      {kLoopback, "tarnwick.local", kNone, "TARNWICK.local:8888", true},
      {kLoopback, "::1", kNone, "[::1]:8888", true},
      {kLoopback, "127.0.0.2", kNone, "127.0.0.2:8888", true},
      // allowed_hosts: an entry without a port matches any port, one with a port only that port.
      {kLoopback, "127.0.0.1", kFiles, "files.example.com", true},
      {kLoopback, "127.0.0.1", kFiles, "files.example.com.:443", true},
      {kLoopback, "127.0.0.1", kFiles, "nas.lan:8080", true},
      {kLoopback, "127.0.0.1", kFiles, "NAS.LAN:08080", true},
      {kLoopback, "127.0.0.1", kFiles, "nas.lan:8081", false},
      {kLoopback, "127.0.0.1", kFiles, "nas.lan", false},
      {kLoopback, "127.0.0.1", kFiles, "[::2]:81", true},
      {kLoopback, "127.0.0.1", kFiles, "[::2]", false},
      {kLoopback, "127.0.0.1", kFiles, "localhost:8888", true},
      {kLoopback, "127.0.0.1", kFiles, "example.com", false},
      // Every interface without allowed_hosts: anything, as there is no list of names to hold to.
      {kWildcard, "", kNone, "rebind.example:8888", true},
      {kWildcard, "", kNone, "not a host", true},
      // Every interface with allowed_hosts: loopback names and the list.
      {kWildcard, "", kFiles, "localhost:8888", true},
      {kWildcard, "", kFiles, "[::1]:8888", true},
      {kWildcard, "", kFiles, "files.example.com:8888", true},
      {kWildcard, "", kFiles, "rebind.example:8888", false},
      {kWildcard, "", Hosts(std::vector<std::string>{}), "127.0.0.1:8888", true},
      {kWildcard, "", Hosts(std::vector<std::string>{}), "rebind.example", false},
      {kWildcard, "0.0.0.0", kFiles, "0.0.0.0:8888", true},
      // A public address: its own host and the list, not loopback names (it is not on loopback).
      {kPublic, "192.168.1.5", kNone, "rebind.example", true},
      {kPublic, "192.168.1.5", kFiles, "192.168.1.5:8888", true},
      {kPublic, "192.168.1.5", kFiles, "files.example.com", true},
      {kPublic, "192.168.1.5", kFiles, "localhost:8888", false},
      {kPublic, "192.168.1.5", kFiles, "rebind.example", false},
  };
  for (const auto& c : cases) {
    HostCheck check(c.scope, c.configured, c.allowed);
    EXPECT_EQ(check.Allows(c.host), c.want)
        << "scope " << static_cast<int>(c.scope) << ", address host " << c.configured
        << ", allowed_hosts " << ::testing::PrintToString(c.allowed) << ", Host \"" << c.host
        << "\"";
  }
}

TEST(HostCheckTest, AnyHostOnlyOffLoopbackWithoutAList) {
  const Hosts list = std::vector<std::string>{"files.example.com"};
  EXPECT_FALSE(HostCheck(ListenerScope::kLoopback, "127.0.0.1", std::nullopt).AllowsAnyHost());
  EXPECT_TRUE(HostCheck(ListenerScope::kWildcard, "", std::nullopt).AllowsAnyHost());
  EXPECT_TRUE(HostCheck(ListenerScope::kPublic, "192.168.1.5", std::nullopt).AllowsAnyHost());
  EXPECT_FALSE(HostCheck(ListenerScope::kWildcard, "", list).AllowsAnyHost());
  EXPECT_FALSE(HostCheck(ListenerScope::kPublic, "192.168.1.5", list).AllowsAnyHost());
}

}  // namespace
}  // namespace tarnwick::site
