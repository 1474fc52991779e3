#include "utils/integer_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tarnwick::utils {
namespace {

using Kind = IntegerRead<int64_t>::Kind;

TEST(IntegerTextTest, ReadsSignsBoundsAndWholeText) {
  const IntegerForm<int64_t> any;
  const IntegerForm<int64_t> plus{.signs = Signs::kPlusOrMinus};
  const IntegerForm<int64_t> digits{.signs = Signs::kNone};
  const IntegerForm<int64_t> small{.signs = Signs::kPlusOrMinus, .min = -5, .max = 5};
  const struct {
    std::string text;
    IntegerForm<int64_t> form;
    Kind read;      // ReadInteger: the number at the start
    int64_t value;  // with kValue
    size_t length;  // unless kMalformed
    Kind whole;     // ReadWholeInteger
  } cases[] = {
      {"42", any, Kind::kValue, 42, 2, Kind::kValue},
      {"-42", any, Kind::kValue, -42, 3, Kind::kValue},
      {"0007", any, Kind::kValue, 7, 4, Kind::kValue},
      {"+42", any, Kind::kMalformed, 0, 0, Kind::kMalformed},
      {"+42", plus, Kind::kValue, 42, 3, Kind::kValue},
      {"+-4", plus, Kind::kMalformed, 0, 0, Kind::kMalformed},
      {"+", plus, Kind::kMalformed, 0, 0, Kind::kMalformed},
      {"-4", digits, Kind::kMalformed, 0, 0, Kind::kMalformed},
      {"4s", digits, Kind::kValue, 4, 1, Kind::kMalformed},
      {"", any, Kind::kMalformed, 0, 0, Kind::kMalformed},
      {" 1", any, Kind::kMalformed, 0, 0, Kind::kMalformed},
      {"1 ", any, Kind::kValue, 1, 1, Kind::kMalformed},
      {"0x10", any, Kind::kValue, 0, 1, Kind::kMalformed},
      {"\xef\xbc\x94", any, Kind::kMalformed, 0, 0, Kind::kMalformed},  // a full-width 4
      {"9223372036854775807", any, Kind::kValue, INT64_MAX, 19, Kind::kValue},
      {"-9223372036854775808", any, Kind::kValue, INT64_MIN, 20, Kind::kValue},
      {"9223372036854775808", any, Kind::kOutOfRange, 0, 19, Kind::kOutOfRange},
      {"99999999999999999999x", any, Kind::kOutOfRange, 0, 20, Kind::kMalformed},
      {"5", small, Kind::kValue, 5, 1, Kind::kValue},
      {"-6", small, Kind::kOutOfRange, 0, 2, Kind::kOutOfRange},
      {"+6abc", small, Kind::kOutOfRange, 0, 2, Kind::kMalformed},
  };
  for (const auto& c : cases) {
    const auto read = ReadInteger(c.text, c.form);
    EXPECT_EQ(read.kind, c.read) << c.text;
    if (read.kind == Kind::kValue) {
      EXPECT_EQ(read.value, c.value) << c.text;
    }
    if (read.kind != Kind::kMalformed) {
      EXPECT_EQ(read.length, c.length) << c.text;
    }
    const auto whole = ReadWholeInteger(c.text, c.form);
    EXPECT_EQ(whole.kind, c.whole) << c.text;
    EXPECT_EQ(ParseInteger(c.text, c.form).has_value(), c.whole == Kind::kValue) << c.text;
  }
}

TEST(IntegerTextTest, TypesSetTheRange) {
  EXPECT_EQ(ParseInteger<uint16_t>("65535"), 65535);
  EXPECT_EQ(ParseInteger<uint16_t>("65536"), std::nullopt);
  EXPECT_EQ(ParseInteger<unsigned>("-1"), std::nullopt);  // no "-" for an unsigned type
  EXPECT_EQ(ParseInteger<int>("-2147483648"), INT32_MIN);
  EXPECT_EQ(ReadWholeInteger<int>("2147483648").kind, IntegerRead<int>::Kind::kOutOfRange);
}

TEST(IntegerTextTest, FixedDigits) {
  EXPECT_EQ(FixedDigits("2024-", 4), 2024);
  EXPECT_EQ(FixedDigits("09", 2), 9);
  EXPECT_EQ(FixedDigits("x", 0), 0);
  for (const char* text : {"1a", "a1", " 1", "-1", "1/", ":1"}) {
    EXPECT_EQ(FixedDigits(text, 2), -1) << text;
  }
}

}  // namespace
}  // namespace tarnwick::utils
