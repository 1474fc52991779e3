#include "site/revalidation.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tarnwick::site {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

const SysSeconds kTime = sys_days{std::chrono::year(2026) / 12 / 15} + 8h + 52min + 51s;

TEST(WeakETagTest, WeakAndDerivedFromTheBytesOnly) {
  const std::string tag = WeakETag("<html>page</html>");
  EXPECT_EQ(tag.size(), 3u + 32 + 1);
  EXPECT_EQ(tag.substr(0, 3), "W/\"");
  EXPECT_EQ(tag.back(), '"');
  EXPECT_EQ(tag, WeakETag(std::string("<html>page</html>")));
  EXPECT_NE(tag, WeakETag("<html>page</html>\n"));
  // The SHA-256 of "abc" begins ba7816bf8f01cfea414140de5dae2223.
  EXPECT_EQ(WeakETag("abc"), "W/\"ba7816bf8f01cfea414140de5dae2223\"");
}

TEST(IfNoneMatchTest, WeakComparison) {
  const std::string tag = "W/\"abc\"";
  const struct {
    const char* header;
    bool want;
  } cases[] = {
      {"W/\"abc\"", true},
      {"\"abc\"", true},  // weak comparison ignores the weak marker
      {"*", true},
      {" * ", true},
      {"\"x\", W/\"abc\"", true},
      {"\"x\",W/\"abc\"", true},
      {"\"x\"", false},
      {"W/\"abcd\"", false},
      {"abc", false},  // not a quoted tag
      {"", false},
      {"\"x\", *", false},  // "*" only stands alone
  };
  for (const auto& c : cases) EXPECT_EQ(IfNoneMatchMatches(c.header, tag), c.want) << c.header;
}

TEST(NotModifiedTest, IfNoneMatchWinsOverIfModifiedSince) {
  const std::string tag = "W/\"abc\"";
  const struct {
    bool has_inm;
    const char* inm;
    bool has_ims;
    const char* ims;
    bool want;
  } cases[] = {
      {false, "", false, "", false},
      {true, "W/\"abc\"", false, "", true},
      {true, "W/\"old\"", false, "", false},
      {true, "W/\"old\"", true, "Tue, 15 Dec 2026 08:52:51 GMT", false},  // tag decides
      {false, "", true, "Tue, 15 Dec 2026 08:52:51 GMT", true},           // equal
      {false, "", true, "Tue, 15 Dec 2026 09:00:00 GMT", true},           // later
      {false, "", true, "Tue, 15 Dec 2026 08:52:50 GMT", false},          // earlier
      {false, "", true, "yesterday", false},
  };
  for (const auto& c : cases) {
    Preconditions p{c.has_inm, c.inm, c.has_ims, c.ims};
    EXPECT_EQ(NotModified(p, tag, kTime), c.want) << c.inm << " | " << c.ims;
  }
}

}  // namespace
}  // namespace tarnwick::site
