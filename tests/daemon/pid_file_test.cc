// The PID file's text: written as bare digits, read back leniently, never yielding an id that
// would address a process group.
#include "daemon/pid_file.h"

#include <gtest/gtest.h>

namespace tarnwick::daemon {
namespace {

TEST(PidFileTest, FormatsBareDigits) {
  EXPECT_EQ(FormatPid(4242), "4242");
  EXPECT_EQ(FormatPid(1), "1");
}

// ASCII blanks at both ends go, \v and \f included, and one plus sign is accepted. Leading zeros
// do not switch the base: "\v\f0009 " gives 9, though 0009 is no valid octal number.
TEST(PidFileTest, ParsesTrimmedSignedDecimal) {
  const struct {
    const char* text;
    pid_t want;
  } cases[] = {
      {"4242", 4242}, {"4242\n", 4242}, {" \t17\r\n", 17},
      {"+5", 5},      {"\v\f0009 ", 9}, {"2147483647", 2147483647},
  };
  for (const auto& c : cases) {
    auto pid = ParsePid(c.text);
    // Stops before *pid is read from a failed result; the error text is evaluated only when the
    // check fails.
    ASSERT_TRUE(pid.ok()) << c.text << ": " << pid.error().message();
    EXPECT_EQ(*pid, c.want) << c.text;
  }
}

// The messages quote the trimmed text, so " \n" is reported as "". Range is judged before sign: -1
// is an invalid id, while the 23-digit negative number is out of range. 2147483648 is one past the
// largest accepted id.
TEST(PidFileTest, RefusesWhatNamesNoSingleProcess) {
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"abc", "无效的数字 \"abc\""},
      {"", "无效的数字 \"\""},
      {" \n", "无效的数字 \"\""},
      {"12abc", "无效的数字 \"12abc\""},
      {"1 2", "无效的数字 \"1 2\""},
      {"+", "无效的数字 \"+\""},
      {"--1", "无效的数字 \"--1\""},
      {"0x10", "无效的数字 \"0x10\""},
      {"\xef\xbc\x94\xef\xbc\x92", "无效的数字 \"\xef\xbc\x94\xef\xbc\x92\""},  // full-width 42
      {"\xe3\x80\x80"
       "42",
       "无效的数字 \"\xe3\x80\x80"
       "42\""},  // ideographic space is no ASCII blank
      {"0", "无效的进程号 0"},
      {"-0", "无效的进程号 -0"},
      {"-1", "无效的进程号 -1"},
      {" -4242\n", "无效的进程号 -4242"},
      {"2147483648", "数值超出范围 \"2147483648\""},
      {"-99999999999999999999999", "数值超出范围 \"-99999999999999999999999\""},
  };
  for (const auto& c : cases) {
    auto pid = ParsePid(c.text);
    ASSERT_FALSE(pid.ok()) << c.text;
    EXPECT_EQ(pid.error().message(), c.reason) << c.text;
  }
}

}  // namespace
}  // namespace tarnwick::daemon
