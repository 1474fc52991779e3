#include "utils/ip_range.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::utils {
namespace {

// The message of Parse's error, or "" when the text is a range.
std::string ParseError(std::string_view text) {
  Result<IpRange> r = IpRange::Parse(text);
  return r.ok() ? "" : r.error().message();
}

TEST(IpRangeTest, ParseAcceptsRangesAndNamesWhatIsWrong) {
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"127.0.0.1/32", ""},
      {"127.0.0.1", ""},
      {"10.0.0.0/8", ""},
      {"0.0.0.0/0", ""},
      {"192.168.1.128/25", ""},
      {"::1/128", ""},
      {"::1", ""},
      {"fd00::/8", ""},
      {"::/0", ""},
      {"2001:db8::/32", ""},
      {"::ffff:10.0.0.0/104", ""},
      {"", "不能为空"},
      {"/8", "格式无效"},
      {"10.0.0", "格式无效"},
      {"10.0.0.256/32", "格式无效"},
      {"localhost", "格式无效"},
      {" 10.0.0.0/8", "格式无效"},
      {"[::1]/128", "格式无效"},
      {"fe80::1%eth0/128", "格式无效"},
      {"10.0.0.0/33", "前缀长度应在 0-32 之间"},
      {"10.0.0.0/", "前缀长度应在 0-32 之间"},
      {"10.0.0.0/-1", "前缀长度应在 0-32 之间"},
      {"10.0.0.0/+8", "前缀长度应在 0-32 之间"},
      {"10.0.0.0/8 ", "前缀长度应在 0-32 之间"},
      {"10.0.0.0/8/8", "前缀长度应在 0-32 之间"},
      {"::/129", "前缀长度应在 0-128 之间"},
      {"::ffff:10.0.0.0/129", "前缀长度应在 0-128 之间"},
      // Host bits beyond the prefix are refused, with the network to write instead.
      {"10.0.0.1/8", "主机位不为零，应写作 10.0.0.0/8"},
      {"192.168.1.200/25", "主机位不为零，应写作 192.168.1.128/25"},
      {"1.2.3.4/0", "主机位不为零，应写作 0.0.0.0/0"},
      {"fd00::1/8", "主机位不为零，应写作 fd00::/8"},
      {"2001:db8::1/127", "主机位不为零，应写作 2001:db8::/127"},
      {"::ffff:10.0.0.1/104", "主机位不为零，应写作 ::ffff:10.0.0.0/104"},
      {"::ffff:10.0.0.0/80", "主机位不为零，应写作 ::/80"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseError(c.text), c.want) << c.text;
}

TEST(IpRangeTest, Contains) {
  const struct {
    const char* range;
    std::vector<const char*> inside;
    std::vector<const char*> outside;
  } cases[] = {
      {"127.0.0.1/32",
       {"127.0.0.1", "::ffff:127.0.0.1", "::FFFF:7f00:1"},
       {"127.0.0.2", "::1", "::127.0.0.1", "", "127.0.0.1 ", "localhost", "127.0.0.1:80"}},
      {"127.0.0.1", {"127.0.0.1"}, {"127.0.0.0"}},
      {"10.0.0.0/8",
       {"10.0.0.0", "10.255.255.255", "::ffff:10.1.2.3"},
       {"11.0.0.0", "9.255.255.255"}},
      {"192.168.1.128/25", {"192.168.1.128", "192.168.1.255"}, {"192.168.1.127", "192.168.0.200"}},
      {"172.16.0.0/12", {"172.31.255.255"}, {"172.32.0.0"}},
      {"0.0.0.0/0", {"1.2.3.4", "255.255.255.255", "::ffff:8.8.8.8"}, {"::1", "2001:db8::1"}},
      {"::1/128", {"::1", "0:0:0:0:0:0:0:1"}, {"::2", "127.0.0.1", "::ffff:127.0.0.1"}},
      {"fd00::/8", {"fd12:3456::1", "fdff:ffff::"}, {"fe00::", "fc00::1", "10.0.0.1"}},
      {"2001:db8::/127", {"2001:db8::", "2001:db8::1"}, {"2001:db8::2"}},
      {"::/0", {"::", "2001:db8::1", "ffff::"}, {"1.2.3.4", "::ffff:1.2.3.4", "fe80::1%eth0"}},
      // The mapped form of a range is its IPv4 range.
      {"::ffff:10.0.0.0/104", {"10.9.8.7", "::ffff:10.9.8.7"}, {"11.0.0.0"}},
      {"::ffff:0:0/96", {"1.2.3.4", "::ffff:1.2.3.4"}, {"::1"}},
  };
  for (const auto& c : cases) {
    Result<IpRange> range = IpRange::Parse(c.range);
    ASSERT_TRUE(range.ok()) << c.range << ": " << range.error().message();
    for (const char* address : c.inside)
      EXPECT_TRUE(range->Contains(address)) << c.range << " " << address;
    for (const char* address : c.outside) {
      EXPECT_FALSE(range->Contains(address)) << c.range << " " << address;
    }
  }
}

TEST(IpRangeTest, MappedFormEqualsIpv4Form) {
  EXPECT_EQ(*IpRange::Parse("::ffff:10.0.0.0/104"), *IpRange::Parse("10.0.0.0/8"));
  EXPECT_EQ(*IpRange::Parse("::ffff:127.0.0.1"), *IpRange::Parse("127.0.0.1/32"));
  EXPECT_FALSE(*IpRange::Parse("::/96") == *IpRange::Parse("0.0.0.0/0"));
}

}  // namespace
}  // namespace tarnwick::utils
