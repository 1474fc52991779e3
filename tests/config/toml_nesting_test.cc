#include "config/toml_nesting.h"

#include <gtest/gtest.h>

#include <string>

#include "config/codec.h"

namespace tarnwick::config {
namespace {

std::string Repeat(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// A dotted key of `levels` names ("k.k.k = 1" is three levels).
std::string DottedKey(int levels) { return "k" + Repeat(".k", levels - 1); }

// Every construct the parser descends into is bounded, at exactly 64 levels and, far beyond it,
// without the stack overflow the parser itself would run into.
TEST(TomlNestingTest, RefusesDeepNestingOfEveryKind) {
  const struct {
    const char* name;
    std::string at_limit;
    std::string beyond;
  } cases[] = {
      {"dotted key", DottedKey(64) + " = 1\n", DottedKey(100000) + " = 1\n"},
      {"table header", "[" + DottedKey(63) + "]\nv = 1\n", "[" + DottedKey(100000) + "]\nv = 1\n"},
      {"array of tables", "[[" + DottedKey(63) + "]]\nv = 1\n", "[[" + DottedKey(65) + "]]\n"},
      {"header then dotted key", "[" + DottedKey(32) + "]\n" + DottedKey(32) + " = 1\n",
       "[" + DottedKey(32) + "]\n" + DottedKey(33) + " = 1\n"},
      {"inline tables", "v = " + Repeat("{a = ", 63) + "1" + Repeat("}", 63) + "\n",
       "v = " + Repeat("{a = ", 100000) + "1" + Repeat("}", 100000) + "\n"},
      {"dotted keys in inline tables", "v = {" + DottedKey(63) + " = 1}\n",
       "v = {" + DottedKey(64) + " = 1}\n"},
      {"arrays", "v = " + Repeat("[", 63) + Repeat("]", 63) + "\n",
       "v = " + Repeat("[", 100000) + Repeat("]", 100000) + "\n"},
      {"arrays over lines", "v = [\n" + Repeat("[\n", 62) + Repeat("]\n", 63),
       "v = [\n" + Repeat("[\n", 63) + Repeat("]\n", 64)},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(CheckTomlNesting(c.at_limit).ok()) << c.name;
    Status beyond = CheckTomlNesting(c.beyond);
    ASSERT_FALSE(beyond.ok()) << c.name;
    EXPECT_TRUE(beyond.error().message().starts_with("toml: 第 ")) << beyond.error().message();
    EXPECT_TRUE(beyond.error().message().ends_with("列: 嵌套超过 64 层"))
        << beyond.error().message();
    // The decoder checks before it parses.
    auto decoded = decodeConfig(c.beyond);
    ASSERT_FALSE(decoded.ok()) << c.name;
    EXPECT_EQ(decoded.error().message(), beyond.error().message());
  }
  EXPECT_EQ(CheckTomlNesting("\n\nv = 1\n" + DottedKey(65) + " = 2\n").error().message(),
            "toml: 第 4 行第 128 列: 嵌套超过 64 层");
}

// Dots and brackets inside strings, comments and values are not levels, and levels closed again
// free their depth for the next key.
TEST(TomlNestingTest, CountsOnlyRealLevels) {
  const std::string many_dots = Repeat(".[{", 200);
  const std::string texts[] = {
      "SecretId = \"" + many_dots + "\"\n",
      "SecretId = '" + many_dots + "'\n",
      "SecretId = \"\"\"\n" + many_dots + "\n\\\"\"\"\n" + many_dots + "\"\"\"\n",
      "SecretId = '''" + many_dots + "'''''\n",
      "# " + many_dots + "\n",
      "\"" + many_dots + "\" = 1\n",
      "v = " + Repeat("1.5, ", 200) + "\n",
      "v = [" + Repeat("[[1.5]], ", 200) + "]\n",
      Repeat(DottedKey(60) + " = 1\n", 3) + "[" + DottedKey(60) + "]\n" + DottedKey(3) + " = 1\n",
      "v = {" + Repeat("a = {b = 1}, ", 100) + "c = 1}\n",
  };
  for (const std::string& text : texts) {
    Status status = CheckTomlNesting(text);
    EXPECT_TRUE(status.ok()) << text.substr(0, 80) << ": " << status.error().message();
  }
}

}  // namespace
}  // namespace tarnwick::config
