/*
 * Checks how input is cut into lines straight from a file descriptor, with results of four kinds:
 * a line, the end of input, an error or an overlong line. Text before the end of input that lacks
 * a line feed comes back with the end result, so callers can choose to use or ignore it. The tests
 * run the reader over pipes, share one pipe between two readers, and read from an invalid
 * descriptor.
 */
#include "menu/line_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu_test_util.h"

namespace tarnwick::menu {
namespace {

using Kind = LineResult::Kind;

std::string describe(const LineResult& r) {
  // Indexed by the numeric value of the kind, so the order here must follow the enumerators of
  // LineResult::Kind.
  const char* kinds[] = {"line", "end", "error", "too-long"};
  return std::string(kinds[static_cast<int>(r.kind)]) + ":" + r.text;
}

TEST(LineReaderTest, LinesThenEnd) {
  const struct {
    const char* input;
    std::vector<std::string> want;
  } cases[] = {
      {"", {"end:"}},
      {"\n", {"line:", "end:"}},
      {"a\nb c\n", {"line:a", "line:b c", "end:"}},
      {"last without feed", {"end:last without feed"}},
      {"a\r\n", {"line:a\r", "end:"}},
      {"x\n\ny", {"line:x", "line:", "end:y"}},
  };
  for (const auto& c : cases) {
    ScriptedReader in(c.input);
    std::vector<std::string> got;
    // Makes as many reads as results are wanted. A carriage return is kept in the text, as "a\r"
    // shows.
    for (size_t i = 0; i < c.want.size(); ++i) got.push_back(describe(in.reader.ReadLine()));
    EXPECT_EQ(got, c.want) << c.input;
  }
}

TEST(LineReaderTest, LimitCountsTheLineFeedAndDropsTheLongLineWhole) {
  // With its line feed this line is 65535 + 1 = 65536 bytes, exactly the limit of 64 * 1024. The
  // next one is a single byte longer and is refused.
  const std::string fits(65535, 'a');
  const std::string too_long(65536, 'b');
  ScriptedReader in(fits + "\n" + too_long + "\nnext\n" + too_long);
  LineResult r = in.reader.ReadLine(64 * 1024);
  EXPECT_EQ(r.kind, Kind::kLine);
  EXPECT_EQ(r.text, fits);
  EXPECT_EQ(in.reader.ReadLine(64 * 1024).kind, Kind::kTooLong);
  EXPECT_EQ(describe(in.reader.ReadLine(64 * 1024)), "line:next");
  // A last line without a line feed must leave room for one as well.
  EXPECT_EQ(in.reader.ReadLine(64 * 1024).kind, Kind::kTooLong);
  // The refused text is gone completely: the end result carries none of it.
  EXPECT_EQ(describe(in.reader.ReadLine(64 * 1024)), "end:");
}

// The reader takes nothing beyond the line it returns: another reader of the same descriptor
// (another menu's, a child's) gets the following lines.
TEST(LineReaderTest, LeavesTheRestOfThePipeToTheNextReader) {
  PipeInput input("first\nsecond\nthird\n");
  LineReader one(input.fd());
  LineReader two(input.fd());
  // If the first reader buffered ahead, it would swallow "second" and this alternation would
  // break.
  EXPECT_EQ(describe(one.ReadLine()), "line:first");
  EXPECT_EQ(describe(two.ReadLine()), "line:second");
  EXPECT_EQ(describe(one.ReadLine()), "line:third");
  EXPECT_EQ(describe(two.ReadLine()), "end:");
}

TEST(LineReaderTest, ReadErrorIsReported) {
  // Descriptor -1 makes read fail at once with EBADF, whose system text ends the message.
  LineReader closed(-1);
  LineResult r = closed.ReadLine();
  EXPECT_EQ(r.kind, Kind::kError);
  EXPECT_EQ(r.error, "read /dev/stdin: Bad file descriptor");
}

}  // namespace
}  // namespace tarnwick::menu
