/*
 * Checks how a page is revalidated: a tag is made from its bytes, the conditional headers are
 * gathered into Preconditions, and these are compared with the page's tag and time to decide
 * whether the client's copy still holds. The tests take these steps one at a time, so the last
 * ones fill in Preconditions by hand. When both kinds of condition are sent, the tag alone
 * decides.
 */
#include "site/revalidation.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tarnwick::site {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

// The same second as the "08:52:51 GMT" dates in the rows below, so those rows test equality;
// change them together.
const SysSeconds kTime = sys_days{std::chrono::year(2026) / 12 / 15} + 8h + 52min + 51s;

TEST(WeakETagTest, WeakAndDerivedFromTheBytesOnly) {
  const std::string tag = WeakETag("<html>page</html>");
  // The tag is W/" (3 characters), 32 hex digits and a closing quote, 36 in all. The digits are
  // the first 16 bytes of the SHA-256, as the "abc" example shows.
  EXPECT_EQ(tag.size(), 3u + 32 + 1);
  EXPECT_EQ(tag.substr(0, 3), "W/\"");
  EXPECT_EQ(tag.back(), '"');
  EXPECT_EQ(tag, WeakETag(std::string("<html>page</html>")));
  EXPECT_NE(tag, WeakETag("<html>page</html>\n"));
  // The SHA-256 of "abc" begins ba7816bf8f01cfea414140de5dae2223.
  EXPECT_EQ(WeakETag("abc"), "W/\"ba7816bf8f01cfea414140de5dae2223\"");
}

// Header names match in any case. Repeated If-None-Match values are joined with ", " into one
// list, but a second If-Modified-Since is ignored, since dates can't be joined. The has_ flags
// tell an empty header from a missing one.
TEST(PreconditionsTest, ReadFromTheHeaders) {
  HeaderList none;
  none.Add("Accept", "*/*");
  HeaderList empty;
  empty.Add("if-none-match", "");
  HeaderList repeated;
  repeated.Add("If-None-Match", "\"a\"");
  repeated.Add("IF-NONE-MATCH", "W/\"b\"");
  repeated.Add("If-Modified-Since", "Tue, 15 Dec 2026 08:52:51 GMT");
  repeated.Add("If-Modified-Since", "Wed, 16 Dec 2026 08:52:51 GMT");
  const struct {
    const char* name;
    HeaderList headers;
    bool has_if_none_match;
    std::string if_none_match;
    bool has_if_modified_since;
    std::string if_modified_since;
  } cases[] = {
      {"none", none, false, "", false, ""},
      {"an empty one is there", empty, true, "", false, ""},
      {"repeated: one list, the first date", repeated, true, "\"a\", W/\"b\"", true,
       "Tue, 15 Dec 2026 08:52:51 GMT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Preconditions got = PreconditionsOf(c.headers);
    EXPECT_EQ(got.has_if_none_match, c.has_if_none_match);
    EXPECT_EQ(got.if_none_match, c.if_none_match);
    EXPECT_EQ(got.has_if_modified_since, c.has_if_modified_since);
    EXPECT_EQ(got.if_modified_since, c.if_modified_since);
  }
}

// Tags must match whole, so "abcd" does not match "abc", and blanks around a list item or a lone
// star are skipped.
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
  // A date that can't be parsed, such as "yesterday", gives false, so the page is sent in full.
  for (const auto& c : cases) {
    Preconditions p{c.has_inm, c.inm, c.has_ims, c.ims};
    EXPECT_EQ(NotModified(p, tag, kTime), c.want) << c.inm << " | " << c.ims;
  }
}

}  // namespace
}  // namespace tarnwick::site
