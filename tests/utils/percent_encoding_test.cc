#include "utils/percent_encoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarnwick::utils {
namespace {

// Both decoders agree on well-formed text; on a malformed escape the strict one fails and the
// lenient one keeps the "%" and what follows it.
TEST(PercentDecodeTest, StrictAndLenient) {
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

}  // namespace
}  // namespace tarnwick::utils
