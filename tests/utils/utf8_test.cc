/*
 * Checks how UTF-8 is decoded one rune at a time, how whole strings are validated, and that the
 * case helpers leave non-ASCII bytes alone.
 */
#include "utils/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "utils/ascii.h"

namespace tarnwick::utils {
namespace {

TEST(DecodeRuneTest, ValidAndInvalidSequences) {
  // On bad input, size is the number of bytes to step over. In "\xE4\xB8x" the first two bytes
  // begin a valid three-byte form, so size is 2 and "x" is left for the next call; \x80 can't
  // follow \xE0, so there size is 1.
  const struct {
    std::string in;
    char32_t rune;
    size_t size;
    bool valid;
  } cases[] = {
      {"a", 'a', 1, true},
      {"\xC2\xA0", 0xA0, 2, true},
      {"中x", 0x4E2D, 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xC0\x80", kReplacementRune, 1, false},          // overlong NUL
      {"\xE0\x80\x80", kReplacementRune, 1, false},      // overlong three-byte form
      {"\xED\xA0\x80", kReplacementRune, 1, false},      // surrogate
      {"\xF4\x90\x80\x80", kReplacementRune, 1, false},  // past U+10FFFF
      {"\x80", kReplacementRune, 1, false},              // lone continuation byte
      {"\xE4\xB8", kReplacementRune, 2, false},          // cut short: its maximal subpart
      {"\xE4\xB8x", kReplacementRune, 2, false},
  };
  for (const auto& c : cases) {
    DecodedRune r = DecodeRune(c.in);
    EXPECT_EQ(r.rune, c.rune) << c.in;
    EXPECT_EQ(r.size, c.size) << c.in;
    EXPECT_EQ(r.valid, c.valid) << c.in;
  }
  EXPECT_TRUE(IsValidUtf8("名字 name"));
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_FALSE(IsValidUtf8("ok\xFF"));
}

TEST(AsciiCaseTest, OnlyAsciiLettersFold) {
  EXPECT_TRUE(EqualsIgnoringAsciiCase("SecretId", "secretid"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("SecretId", "secret_id"));
  // The two letters are C3 84 and C3 A4, which differ by 0x20 just as ASCII cases do, so folding
  // that bit in every byte would wrongly match them.
  EXPECT_FALSE(EqualsIgnoringAsciiCase("Ä", "ä"));  // UTF-8 bytes are compared exactly
  EXPECT_EQ(ToLowerAscii("GET 中 Z"), "get 中 z");
}

}  // namespace
}  // namespace tarnwick::utils
