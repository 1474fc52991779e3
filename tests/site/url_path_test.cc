/*
 * Checks the text functions for URL paths: cleaning by rules alone, without a file system, then
 * decoding and escaping. CanonicalPath differs from CleanPath in that its result starts with a
 * slash and keeps a trailing one.
 */
#include "site/url_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarnwick::site {
namespace {

// ".." can't climb above a root: "a/../.." cleans to "..", but its canonical form is "/". Names
// that merely contain dots, such as "..." or "a..b", stay.
TEST(CleanPathTest, LexicalRules) {
  const struct {
    const char* in;
    const char* clean;
    const char* canonical;
  } cases[] = {
      {"", ".", "/"},
      {"/", "/", "/"},
      {"a", "a", "/a"},
      {"//", "/", "/"},
      {"/a//b/", "/a/b", "/a/b/"},
      {"/a/./b/.", "/a/b", "/a/b"},
      {"/a/b/../c/", "/a/c", "/a/c/"},
      {"/../a", "/a", "/a"},
      {"/a/b/../../..", "/", "/"},
      {"/a/b/../../../", "/", "/"},
      {"a/../..", "..", "/"},
      {"../../a/", "../../a", "/a/"},
      {"./", ".", "/"},
      {"/a..b/", "/a..b", "/a..b/"},
      {"/.../", "/...", "/.../"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanPath(c.in), c.clean) << "in: " << c.in;
    EXPECT_EQ(CanonicalPath(c.in), c.canonical) << "in: " << c.in;
  }
}

// "+" means a blank only when the flag is set, as in form data. One broken escape fails the whole
// text. Hex digits of either case are read.
TEST(PercentDecodeTest, EscapesAndPlus) {
  const struct {
    const char* in;
    bool plus;
    std::optional<std::string> want;
  } cases[] = {
      {"/a%20b", false, "/a b"},   {"%E4%b8%ad", false, "中"},
      {"a+b", false, "a+b"},       {"a+b", true, "a b"},
      {"%2B", true, "+"},          {"%", false, std::nullopt},
      {"%4", false, std::nullopt}, {"%g0", false, std::nullopt},
      {"ok%", true, std::nullopt}, {"%00", false, std::string(1, '\0')},
  };
  for (const auto& c : cases) EXPECT_EQ(PercentDecode(c.in, c.plus), c.want) << "in: " << c.in;
}

// Escapes work byte by byte with upper-case digits, and "%" is escaped too, so the input must be a
// decoded path: "%e" becomes "%25e".
TEST(EscapePathTest, KeepsPathCharactersOnly) {
  EXPECT_EQ(EscapePath("/azAZ09-._~$&+,:;=@/"), "/azAZ09-._~$&+,:;=@/");
  EXPECT_EQ(EscapePath("/a b?c#d%e\\f\"<>/"), "/a%20b%3Fc%23d%25e%5Cf%22%3C%3E/");
  EXPECT_EQ(EscapePath("/中/"), "/%E4%B8%AD/");
  EXPECT_EQ(EscapePath(std::string("\x01\x7f\xff", 3)), "%01%7F%FF");
}

}  // namespace
}  // namespace tarnwick::site
