/*
 * Checks the exact bytes written for JSON strings, including control characters and broken UTF-8,
 * and for integers.
 */
#include "site/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tarnwick::site {
namespace {

// Only quotes, backslashes and characters below 0x20 are escaped; slashes, markup and DEL pass as
// they are. Invalid bytes become U+FFFD, so the output stays valid UTF-8.
TEST(JsonWriterTest, StringsAreEscapedAndValidUtf8) {
  const struct {
    std::string text;
    const char* want;
  } cases[] = {
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"\"q\" \\ /", "\"\\\"q\\\" \\\\ /\""},
      {"<b>&amp;</b>", "\"<b>&amp;</b>\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("a\0b", 3), "\"a\\u0000b\""},
      {"报告 😀", "\"报告 😀\""},
      {"\xff", "\"\xEF\xBF\xBD\""},
      {"a\xE6\x8A", "\"a\xEF\xBF\xBD\""},  // cut sequence: one replacement
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // overlong
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJsonString(out, c.text);
    EXPECT_EQ(out, c.want) << c.text;
  }
}

TEST(JsonWriterTest, Integers) {
  std::string out;
  AppendJsonInteger(out, 0);
  out += ' ';
  AppendJsonInteger(out, -5);
  out += ' ';
  // The largest int64_t shows that no digits are lost: a detour through double would round it up
  // to 9223372036854775808.
  AppendJsonInteger(out, INT64_MAX);
  EXPECT_EQ(out, "0 -5 9223372036854775807");
}

}  // namespace
}  // namespace tarnwick::site
