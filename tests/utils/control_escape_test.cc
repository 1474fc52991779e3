#include "utils/control_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnwick::utils {
namespace {

TEST(ControlEscapeTest, EscapesControlsAndInvalidBytesKeepsText) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"photos/2023/a b.jpg", "photos/2023/a b.jpg"},
      {"照片/文档 ✅.txt", "照片/文档 ✅.txt"},
      {"a\\x1b", "a\\x1b"},  // already escaped text stays as it is
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"forged\n[2024-01-01] INFO line\r", "forged\\x0a[2024-01-01] INFO line\\x0d"},
      {std::string("nul\0tab\tdel\x7f", 12), "nul\\x00tab\\x09del\\x7f"},
      {"c1 \xc2\x9b"
       "31m \xc2\x80 \xc2\xa0",
       "c1 \\xc2\\x9b31m \\xc2\\x80 \xc2\xa0"},
      {"bad \xff\xfe end", "bad \\xff\\xfe end"},
      {"cut \xe7\x85", "cut \\xe7\\x85"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeControls(c.in), c.want) << c.in;
    EXPECT_EQ(HasControls(c.in), c.in != c.want) << c.in;
    EXPECT_EQ(EscapeControls(c.want), c.want) << c.in;
  }
}

}  // namespace
}  // namespace tarnwick::utils
