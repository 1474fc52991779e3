/*
 * Covers the small pieces the menus share: parsing a numbered choice, recognising a yes, asking
 * until a choice is valid, pausing and clearing the screen. The parsing tests are plain tables,
 * while the interactive ones feed a scripted pipe and capture standard output to compare the
 * printed text exactly. At the end of input or on a read error the choice prompt returns its
 * maximum, so a menu that puts its exit last is left and does not loop.
 */
#include "menu/menu_utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "menu_test_util.h"
#include "support/fd_capture.h"
#include "support/stand_ins.h"
#include "support/temp_dir.h"

namespace tarnwick::menu {
namespace {

using testing::FdCapture;

TEST(ParseChoiceTest, Table) {
  using K = ChoiceParse::Kind;
  // The leading number counts and the rest is ignored, so "2abc" and "2 3" both give 2. One sign
  // is accepted if a digit follows directly, hence "+3" is 3 but "++2" and "- 2" are invalid.
  // Lines of blanks count as empty, which has a message of its own.
  const struct {
    const char* line;
    K kind;
    int64_t value;
  } cases[] = {
      {"", K::kEmpty, 0},
      {"   \t ", K::kEmpty, 0},
      {"\xE3\x80\x80", K::kEmpty, 0},  // an ideographic space
      {"3", K::kValue, 3},
      {" 4 ", K::kValue, 4},
      {"+3", K::kValue, 3},
      {"2abc", K::kValue, 2},
      {"2 3", K::kValue, 2},
      {"05", K::kValue, 5},
      {"1\r", K::kValue, 1},
      {"7", K::kInvalid, 0},
      {"0", K::kInvalid, 0},
      {"-1", K::kInvalid, 0},
      {"abc", K::kInvalid, 0},
      {"+", K::kInvalid, 0},
      {"+-2", K::kInvalid, 0},
      {"++2", K::kInvalid, 0},
      {"- 2", K::kInvalid, 0},
      {"x1", K::kInvalid, 0},
      {"99999999999999999999", K::kInvalid, 0},
  };
  for (const auto& c : cases) {
    ChoiceParse got = parseChoice(c.line, 1, 5);
    EXPECT_EQ(got.kind, c.kind) << '"' << c.line << '"';
    // The value has a meaning only for a valid choice; in the other rows the 0 is a filler and is
    // not compared.
    if (c.kind == K::kValue) {
      EXPECT_EQ(got.value, c.value) << c.line;
    }
  }
  // A minus sign is parsed as part of the number: "-1" fails in the table because it lies outside
  // 1 to 5, not because of its sign.
  EXPECT_EQ(parseChoice("-3", -5, 5).value, -3);
  // The largest 64-bit value must still parse, while the twenty nines in the table overflow and
  // are invalid.
  EXPECT_EQ(parseChoice("9223372036854775807", 0, INT64_MAX).value, INT64_MAX);
}

TEST(ConfirmationTest, OnlyAOneLetterYes) {
  const struct {
    const char* line;
    bool yes;
  } cases[] = {
      {"y", true},  {"Y", true}, {"  Y  ", true},  {"\ty\r", true}, {"yes", false},
      {"n", false}, {"", false}, {"Y now", false}, {"yy", false},   {"N", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isConfirmation(c.line), c.yes) << '"' << c.line << '"';
}

// GetUserInput over scripted input: what it returns and what it prints.
TEST(GetUserInputTest, RetriesUntilValidAndReturnsMaxAtEnd) {
  // Each rejected line prints one message and reads again: "7", "abc" and "0" give three range
  // errors before "1" is accepted. After the end of input there is no retry.
  const struct {
    const char* input;
    int64_t want;
    const char* printed;
  } cases[] = {
      {"3\n", 3, ""},
      {" 4 \n", 4, ""},
      {"\n2abc\n", 2, "❌ 输入不能为空，请重新选择\n"},
      {"7\nabc\n0\n1\n", 1,
       "❌ 输入错误，请输入 1-5 之间的数字\n❌ 输入错误，请输入 1-5 之间的数字\n"
       "❌ 输入错误，请输入 1-5 之间的数字\n"},
      {"", 5, "❌ 输入读取错误: EOF\n"},
      // A last line without a line feed is the end of input; its text is not used.
      {"2", 5, "❌ 输入读取错误: EOF\n"},
      {"\n", 5, "❌ 输入不能为空，请重新选择\n❌ 输入读取错误: EOF\n"},
  };
  for (const auto& c : cases) {
    ScriptedReader in(c.input);
    MenuUtils utils(in.reader);
    FdCapture out(STDOUT_FILENO);
    int64_t got = utils.GetUserInput(1, 5);
    EXPECT_EQ(got, c.want) << c.input;
    // Release comes before the comparison of the printed text, so that a failure report is not
    // captured along with it.
    EXPECT_EQ(out.Release(), c.printed) << c.input;
  }
}

TEST(GetUserInputTest, ReadErrorReturnsMax) {
  LineReader broken(-1);
  MenuUtils utils(broken);
  FdCapture out(STDOUT_FILENO);
  EXPECT_EQ(utils.GetUserInput(1, 4), 4);
  EXPECT_EQ(out.Release(), "❌ 输入读取错误: read /dev/stdin: Bad file descriptor\n");
}

TEST(MenuUtilsTest, PauseAndDisplaysConsumeOneLineEach) {
  // The pause and the two displays take "one", "two" and "three". If any of them read more or less
  // than a line, "4" would not be what GetUserInput finds.
  ScriptedReader in("one\ntwo\nthree\n4\n");
  MenuUtils utils(in.reader);
  FdCapture out(STDOUT_FILENO);
  utils.Pause();
  utils.DisplayError("坏了");
  utils.DisplaySuccess("好了");
  EXPECT_EQ(utils.GetUserInput(1, 4), 4);
  utils.Pause();  // at the end of input: returns at once
  waitEnter(in.reader);
  // The final prompt has no line feed before it because waitEnter prints the bare text, whereas
  // Pause starts on a new line.
  EXPECT_EQ(out.Release(),
            "\n按回车键继续...❌ 坏了\n\n按回车键继续...✅ 好了\n\n按回车键继续..."
            "\n按回车键继续...按回车键继续...");
}

TEST(MenuUtilsTest, ClearScreenRunsClearFromPathAndIgnoresItsFailures) {
  testing::TempDir dir;
  testing::StandIns stand_ins(dir.str());
  // The error output must not reach the screen and exit status 3 must not matter, so only the
  // marker may appear in the capture.
  stand_ins.Add("clear", "printf '<CLEAR>'; echo noise >&2; exit 3");
  stand_ins.ActivateHere();
  {
    // The inner block ends this capture before the next one redirects the same descriptor.
    FdCapture out(STDOUT_FILENO);
    MenuUtils().ClearScreen();
    clearScreen();
    EXPECT_EQ(out.Release(), "<CLEAR><CLEAR>");
  }
  EXPECT_EQ(stand_ins.Calls(), (std::vector<std::string>{"clear", "clear"}));

  ::setenv("PATH", stand_ins.BinDir().c_str(), 1);  // no clear at all
  ::unlink((stand_ins.BinDir() + "/clear").c_str());
  FdCapture out(STDOUT_FILENO);
  clearScreen();
  // With no `clear` to be found on the path, the call must stay silent instead of printing an
  // error.
  EXPECT_EQ(out.Release(), "");
}

}  // namespace
}  // namespace tarnwick::menu
