/*
 * Literal paths run through JoinPath and DirName, and a mismatch prints the row's expected path or
 * its input.
 */
#include "utils/path.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>

namespace tarnwick::utils {
namespace {

TEST(PathJoinTest, JoinCleanAndDir) {
  // An empty part is skipped, not read as a root. ".." removes the name before it, has no effect
  // at "/", and is kept when nothing is left to remove: "a" with "../../b" gives "../b".
  const struct {
    std::initializer_list<std::string_view> parts;
    const char* want;
  } joins[] = {
      {{"/home/u", "Library", "LaunchAgents", "x.plist"}, "/home/u/Library/LaunchAgents/x.plist"},
      {{"", "Library", "LaunchAgents", "x.plist"}, "Library/LaunchAgents/x.plist"},
      {{"/srv/site/", "./tarnwick"}, "/srv/site/tarnwick"},
      {{"/srv/site", "../bin//tarnwick"}, "/srv/bin/tarnwick"},
      {{"/", "..", "x"}, "/x"},
      {{"a", "../../b"}, "../b"},
      {{"", ""}, ""},
      {{"a", "."}, "a"},
  };
  for (const auto& c : joins) EXPECT_EQ(JoinPath(c.parts), c.want) << c.want;
  // A trailing slash ends the path in an empty name, so "a//b/" gives "a/b", not "a".
  const struct {
    const char* path;
    const char* want;
  } dirs[] = {{"/a/b/c.log", "/a/b"}, {"c.log", "."}, {"/c.log", "/"}, {"a//b/", "a/b"}, {"", "."}};
  for (const auto& c : dirs) EXPECT_EQ(DirName(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace tarnwick::utils
