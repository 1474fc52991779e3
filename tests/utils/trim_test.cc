#include "utils/trim.h"

#include <gtest/gtest.h>

namespace tarnwick::utils {
namespace {

TEST(TrimSpaceTest, AsciiAndUnicodeBlanks) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"  a b \t\r\n", "a b"},
      {"\u3000名\u3000", "名"},
      {"\u00a0x\u0085", "x"},
      {"\u2003\u2028\u205fy\u202f", "y"},
      {"\u200bz", "\u200bz"},  // a zero-width space is not white space
      {"中", "中"},            // multi-byte letters are not mistaken for blanks
      {" \u3000 ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << "in: " << c.in;
}

TEST(TrimSpaceTest, BlankAndHeaderSpace) {
  EXPECT_TRUE(IsBlank(""));
  EXPECT_TRUE(IsBlank("\u3000\u3000"));
  EXPECT_FALSE(IsBlank(" x "));
  EXPECT_EQ(TrimHeaderSpace(" \ttext/plain \t"), "text/plain");
  EXPECT_EQ(TrimHeaderSpace("\u3000a"), "\u3000a");  // headers trim only blanks and tabs
}

}  // namespace
}  // namespace tarnwick::utils
