#include "utils/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace tarnwick::utils {
namespace {

TEST(FormatSizeTest, UnitsAndRounding) {
  struct Case {
    int64_t bytes;
    const char* want;
  };
  const Case cases[] = {
      {0, "0 B"},
      {1, "1 B"},
      {1023, "1023 B"},
      {-5, "-5 B"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808 B"},
      {1024, "1.0 KB"},
      {1280, "1.2 KB"},  // 1.25: an exact half goes to the even digit
      {1331, "1.3 KB"},
      {1536, "1.5 KB"},
      {1792, "1.8 KB"},        // 1.75 -> 1.8 (even digit)
      {1048575, "1024.0 KB"},  // the unit changes only when the quotient reaches 1024
      {1048576, "1.0 MB"},
      {1073741823, "1024.0 MB"},
      {1073741824, "1.0 GB"},
      {int64_t{5} << 40, "5.0 TB"},
      {int64_t{3} << 50, "3.0 PB"},
      {int64_t{1} << 60, "1.0 EB"},
      {std::numeric_limits<int64_t>::max(), "8.0 EB"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatSize(c.bytes), c.want) << "bytes " << c.bytes;
  }
}

TEST(FormatWebAddressTest, Table) {
  struct Case {
    const char* address;
    const char* want;
  };
  const Case cases[] = {
      {"", "http://127.0.0.1:8888"},
      {"   \t ", "http://127.0.0.1:8888"},
      {"\u3000\u3000", "http://127.0.0.1:8888"},
      {"\u3000:9000\u3000", "http://127.0.0.1:9000"},
      {":9000", "http://127.0.0.1:9000"},
      {"0.0.0.0:9000", "http://127.0.0.1:9000"},
      {"  0.0.0.0:80  ", "http://127.0.0.1:80"},
      {" :9000\n", "http://127.0.0.1:9000"},
      {"https://example.com:8443", "https://example.com:8443"},
      {"http://0.0.0.0:1", "http://0.0.0.0:1"},  // only a leading 0.0.0.0 is rewritten
      {"localhost:8080", "http://localhost:8080"},
      {"192.168.1.5:8888", "http://192.168.1.5:8888"},
      {"[::]:8888", "http://[::]:8888"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatWebAddress(c.address), c.want) << "address '" << c.address << "'";
  }
}

TEST(FilterEmptyStringsTest, KeepsNonEmptyInOrder) {
  struct Case {
    std::vector<std::string> parts;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{"", "a", "", "b", ""}, {"a", "b"}},  // "/a//b/" split at "/"
      {{}, {}},
      {{"", ""}, {}},
      {{"x", " ", "y"}, {"x", " ", "y"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FilterEmptyStrings(c.parts), c.want) << ::testing::PrintToString(c.parts);
  }
}

}  // namespace
}  // namespace tarnwick::utils
