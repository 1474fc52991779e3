// Uptime texts, start-time parsing and command-output splitting.
#include <gtest/gtest.h>
#include <time.h>

#include "service/command_text.h"
#include "service/service_test_env.h"
#include "service/start_time.h"
#include "service/uptime.h"
#include "support/scoped_time_zone.h"

namespace tarnwick::service {
namespace {

using namespace std::chrono;

using tarnwick::testing::ScopedTimeZone;

// Uptime is cut down to whole minutes, so 59 seconds give 0 minutes. Once a larger unit appears,
// the smaller ones follow even when zero, as for 24 hours. Days are the largest unit (400 stay
// 400), and a negative duration counts as zero.
TEST(UptimeTest, Texts) {
  const struct {
    system_clock::duration elapsed;
    const char* want;
  } cases[] = {
      {seconds(0), "0分钟"},
      {seconds(59), "0分钟"},
      {minutes(59) + seconds(59), "59分钟"},
      {hours(1), "1小时0分钟"},
      {hours(2) + minutes(5), "2小时5分钟"},
      {hours(23) + minutes(59), "23小时59分钟"},
      {hours(24), "1天0小时0分钟"},
      {hours(24 * 3 + 4) + minutes(7), "3天4小时7分钟"},
      {hours(24 * 400) + minutes(1), "400天0小时1分钟"},
      {-minutes(5), "0分钟"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatUptime(c.elapsed), c.want) << duration_cast<seconds>(c.elapsed).count();
  }
}

// Times as seconds since the epoch; local ones are checked in a zone with summer time.
TEST(StartTimeTest, SystemdTimestamps) {
  // Berlin is one hour ahead of UTC in winter and two in summer, so 09:00 CET and 08:00 UTC are
  // both 1800000000. A text with no zone at all is read as UTC, whereas an unknown zone name falls
  // back to local time.
  ScopedTimeZone zone("Europe/Berlin");
  const struct {
    const char* text;
    long long want;  // -1: unreadable
  } cases[] = {
      {"2027-01-15 08:00:00", 1800000000},
      {"Fri 2027-01-15 08:00:00 UTC", 1800000000},
      {"Fri 2027-01-15 08:00:00 GMT", 1800000000},
      {"Fri 2027-01-15 09:00:00 CET", 1800000000},   // the local zone's abbreviation
      {"Thu 2026-07-02 12:00:00 CEST", 1782986400},  // its summer abbreviation
      {"Fri 2027-01-15 09:00:00 XYZ", 1800000000},   // another zone name: local time
      {"  Fri   2027-01-15  08:00:00  UTC ", 1800000000},
      {"n/a", -1},
      {"", -1},
      {"Fri 2027-01-15", -1},
      {"2027-02-30 08:00:00", -1},
      {"2027-01-15 24:00:00", -1},
      {"2027-1-15 08:00:00", -1},
      {"2027-01-15 08:00", -1},
      {"Fri 2027-01-15 08:00:00 UTC extra", -1},
  };
  for (const auto& c : cases) {
    auto got = ParseSystemdTimestamp(c.text);
    EXPECT_EQ(got ? system_clock::to_time_t(*got) : -1, c.want) << c.text;
  }
}

TEST(StartTimeTest, PsStartTimes) {
  // These texts carry no zone and are read as local time. Shanghai is eight hours ahead of UTC, so
  // 16:00 there is 08:00 UTC, or 1800000000; the row for January 5 lies ten days, 10 * 86400
  // seconds, earlier.
  ScopedTimeZone zone("Asia/Shanghai");
  const struct {
    const char* text;
    long long want;  // -1: unreadable
  } cases[] = {
      {"Fri Jan 15 16:00:00 2027", 1800000000},
      {"Tue Jan  5 16:00:00 2027", 1800000000 - 10 * 86400},
      {"  Tue   Feb 29   00:00:00   2028  ", 1835366400},
      {"Tue Feb 30 00:00:00 2027", -1},
      {"Fri Jan 15 16:00 2027", -1},
      {"Fri Jan 15 2027", -1},
      {"Fri 2027-01-15 16:00:00", -1},
      {"Xyz Jan 15 16:00:00 2027", -1},
      {"Fri January 15 16:00:00 2027", -1},
      {"Fri Jan 115 16:00:00 2027", -1},
      {"Fri Jan 15 16:00:00 27", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    auto got = ParsePsStartTime(c.text);
    EXPECT_EQ(got ? system_clock::to_time_t(*got) : -1, c.want) << c.text;
  }
}

// SplitString cuts at each separator and keeps empty parts, so an empty text yields one empty
// string. Fields splits on runs of whitespace and drops empty parts, and TrimmedLines drops blank
// lines.
TEST(CommandTextTest, SplitFieldsNumbers) {
  EXPECT_EQ(SplitString("", '='), std::vector<std::string>{""});
  EXPECT_EQ(SplitString("PRETTY_NAME=\"a=b\"", '='),
            (std::vector<std::string>{"PRETTY_NAME", "\"a", "b\""}));
  EXPECT_EQ(Fields("  412\t0  com.x \n"), (std::vector<std::string_view>{"412", "0", "com.x"}));
  EXPECT_EQ(TrimmedLines("\n a\nb \n\n"), (std::vector<std::string>{"a", "b"}));
  // The whole text must be one number with at most one sign: a leading space or trailing letter
  // gives nullopt, and so does 99999999999, which does not fit an int.
  const struct {
    const char* text;
    std::optional<int> want;
  } numbers[] = {{"4242", 4242},       {"0", 0},
                 {"-3", -3},           {"+7", 7},
                 {"", std::nullopt},   {" 5", std::nullopt},
                 {"5x", std::nullopt}, {"99999999999", std::nullopt},
                 {"+-1", std::nullopt}};
  for (const auto& c : numbers) EXPECT_EQ(ParseDecimal(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace tarnwick::service
