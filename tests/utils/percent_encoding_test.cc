/*
 * Checks both directions of percent-encoding. Each decoding row goes through the strict and the
 * lenient decoder with the same plus flag, and the encoding cases choose through KeptBytes which
 * marks stay bare.
 */
#include "utils/percent_encoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarnwick::utils {
namespace {

// Both decoders agree on well-formed text; on a malformed escape the strict one fails and the
// lenient one keeps the "%" and what follows it.
TEST(PercentDecodeTest, StrictAndLenient) {
  // With plus set, a bare "+" becomes a blank but an escaped one stays a plus, so "%2B+" gives "+
  // ". In "%%41" the lenient decoder keeps the first "%" and resumes at the very next byte, where
  // "%41" becomes "A".
  const struct {
    const char* in;
    bool plus;
    std::optional<std::string> strict;
    std::string lenient;
  } cases[] = {
      {"/a%20b", false, "/a b", "/a b"},
      {"%E4%b8%ad", false, "中", "中"},
      {"a+b", false, "a+b", "a+b"},
      {"a+b", true, "a b", "a b"},
      {"%2B+", true, "+ ", "+ "},
      {"%00", false, std::string(1, '\0'), std::string(1, '\0')},
      {"", true, "", ""},
      {"%", false, std::nullopt, "%"},
      {"ab%4", false, std::nullopt, "ab%4"},
      {"%g0+", true, std::nullopt, "%g0 "},
      {"%%41", false, std::nullopt, "%A"},
      {"100%", true, std::nullopt, "100%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PercentDecode(c.in, c.plus), c.strict) << "in: " << c.in << " plus: " << c.plus;
    EXPECT_EQ(PercentDecodeLenient(c.in, c.plus), c.lenient)
        << "in: " << c.in << " plus: " << c.plus;
  }
}

TEST(PercentEncodeTest, KeepsLettersDigitsAndTheGivenMarks) {
  constexpr KeptBytes kUnreserved("-_.~");
  EXPECT_EQ(PercentEncode("azAZ09-_.~", kUnreserved), "azAZ09-_.~");
  EXPECT_EQ(PercentEncode("a b/c+中", kUnreserved), "a%20b%2Fc%2B%E4%B8%AD");
  // The explicit length 3 is needed because the literal starts with NUL, which would otherwise end
  // it at once.
  EXPECT_EQ(PercentEncode(std::string("\0\x7f\xff", 3), kUnreserved), "%00%7F%FF");
  EXPECT_EQ(PercentEncode("a/b c", KeptBytes("/")), "a/b%20c");
  std::string out = "x=";
  // Text already in out must survive the append.
  AppendPercentEncoded(out, "%", KeptBytes(""));
  EXPECT_EQ(out, "x=%25");
}

}  // namespace
}  // namespace tarnwick::utils
