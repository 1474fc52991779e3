/*
 * Checks the conversions between seconds since 1970, calendar fields and text, in both directions.
 * The calendar arithmetic is compared with std::chrono day by day, and the parsers and formatters
 * with tables of accepted and refused texts. Many cases share one moment, kTime, so differing
 * notations must all lead back to the same value. Local time is tested in a fixture that fixes the
 * zone, which keeps the results independent of the machine.
 */
#include "utils/time_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "support/scoped_time_zone.h"

namespace tarnwick::utils {
namespace {

using namespace std::chrono;

const sys_seconds kTime = sys_days{year(2026) / 12 / 15} + 8h + 52min + 51s;

// Every day of some 5,500 years around 1970 against the standard library's calendar.
TEST(TimeTextTest, CalendarMatchesTheStandardOne) {
  // A million days is about 2,738 years, so the range runs from roughly year -768 to 4707.
  // Negative days and years are where division that truncates toward zero would go wrong. ASSERT
  // stops at the first bad day instead of reporting each one.
  for (int64_t day = -1'000'000; day <= 1'000'000; ++day) {
    const year_month_day want{sys_days{days{day}}};
    const CivilDate got = CivilFromDays(day);
    ASSERT_EQ(got.year, int{want.year()}) << day;
    ASSERT_EQ(got.month, unsigned{want.month()}) << day;
    ASSERT_EQ(got.day, unsigned{want.day()}) << day;
    ASSERT_EQ(DaysFromCivil(got.year, got.month, got.day), day);
    ASSERT_EQ(WeekdayFromDays(day), weekday{sys_days{days{day}}}.c_encoding()) << day;
    ASSERT_EQ(DaysInMonth(got.year, got.month),
              unsigned{year_month_day_last{want.year() / want.month() / last}.day()});
  }
  EXPECT_EQ(ToUtc(kTime), (DateTime{2026, 12, 15, 8, 52, 51}));
  // One second before the epoch belongs to day -1 at second 86,399, so the split into days must
  // round down, not toward zero.
  EXPECT_EQ(ToUtc(sys_seconds{-1s}), (DateTime{1969, 12, 31, 23, 59, 59}));
  EXPECT_EQ(FromUtc(DateTime{2026, 12, 15, 8, 52, 51}), kTime);
}

TEST(TimeTextTest, ValidDatesAndPieces) {
  EXPECT_TRUE(IsValid(DateTime{2024, 2, 29, 23, 59, 59}));
  // Each entry breaks one limit, with omitted fields left at zero. Second 60 is invalid here,
  // although ParseHttpDate accepts it.
  for (const DateTime& t :
       {DateTime{2023, 2, 29}, DateTime{2024, 13, 1}, DateTime{2024, 4, 31}, DateTime{2024, 1, 0},
        DateTime{2024, 1, 1, 24}, DateTime{2024, 1, 1, 0, 60}, DateTime{2024, 1, 1, 0, 0, 60}}) {
    EXPECT_FALSE(IsValid(t)) << t.year << "-" << t.month << "-" << t.day;
  }
  EXPECT_EQ(MonthFromName("Jan"), 1);
  EXPECT_EQ(MonthFromName("Dec"), 12);
  // Zero means no match; names are case-sensitive.
  EXPECT_EQ(MonthFromName("dec"), 0);
  EXPECT_TRUE(IsWeekdayName("Sat"));
  EXPECT_FALSE(IsWeekdayName("Saturday"));

  DateTime t;
  // The two readers fill separate halves of the same value, the date and the clock.
  EXPECT_TRUE(ReadDate("2026-12-15", t) && ReadClock("08:52:51", t));
  EXPECT_EQ(t, (DateTime{2026, 12, 15, 8, 52, 51}));
  // Fields have fixed widths, and full-width digits, several bytes each in UTF-8, do not count as
  // digits.
  for (const char* text : {"2026-1-15", "2026-01-15 ", "2026/01/15", "２０２６-01-15"}) {
    EXPECT_FALSE(ReadDate(text, t)) << text;
  }
  for (const char* text : {"8:52:51", "08:52", "08-52-51", "08:5x:51"}) {
    EXPECT_FALSE(ReadClock(text, t)) << text;
  }
}

// A fraction is dropped, not rounded: .999999999 still gives second 51. The offset is subtracted
// to reach UTC, so 16:52:51+08:00 and 03:22:51-05:30 both become 08:52:51. A zone is required,
// with a colon in a numeric offset.
TEST(TimeTextTest, Rfc3339) {
  const struct {
    const char* text;
    std::optional<sys_seconds> want;
  } cases[] = {
      {"2026-12-15T08:52:51Z", kTime},
      {"2026-12-15T08:52:51.000Z", kTime},
      {"2026-12-15T08:52:51.999999999Z", kTime},
      {"2026-12-15T16:52:51+08:00", kTime},
      {"2026-12-15T03:22:51-05:30", kTime},
      {"0000-01-01T00:00:00Z", sys_days{year(0) / 1 / 1}},
      {"2026-12-15T08:52:51", std::nullopt},
      {"2026-12-15T08:52:51.Z", std::nullopt},
      {"2026-12-15T08:52:51+0800", std::nullopt},
      {"2026-12-15T08:52:51+24:00", std::nullopt},
      {"2026-12-15T08:52:51Z ", std::nullopt},
      {"2026-12-15 08:52:51Z", std::nullopt},
      {"2026-02-29T08:52:51Z", std::nullopt},
      {"2026-12-15T08:52:60Z", std::nullopt},
      {"2026-12-15", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseRfc3339(c.text), c.want) << c.text;

  EXPECT_EQ(Rfc3339Utc(kTime), "2026-12-15T08:52:51Z");
  std::string out = "at ";
  AppendRfc3339Utc(out, kTime, /*millis=*/true);
  EXPECT_EQ(out, "at 2026-12-15T08:52:51.000Z");
  // Years outside 0-9999 are written as printf's "%04d" writes them.
  EXPECT_EQ(Rfc3339Utc(sys_days{year(-1) / 12 / 31} + 23h), "-001-12-31T23:00:00Z");
  // Four is a minimum width, so a fifth digit is kept.
  EXPECT_EQ(Rfc3339Utc(sys_days{year(12345) / 1 / 2}), "12345-01-02T00:00:00Z");
}

TEST(TimeTextTest, HttpDates) {
  EXPECT_EQ(HttpDate(kTime), "Tue, 15 Dec 2026 08:52:51 GMT");
  EXPECT_EQ(HttpDate(sys_seconds{}), "Thu, 01 Jan 1970 00:00:00 GMT");

  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"Tue, 15 Dec 2026 08:52:51 GMT", true},   {" Tue, 15 Dec 2026 08:52:51 GMT ", true},
      {"Tuesday, 15-Dec-26 08:52:51 GMT", true}, {"Tue Dec 15 08:52:51 2026", true},
      {"Tue, 15 Dec 2026 08:52:51 UTC", false},  {"Tue, 31 Feb 2026 08:52:51 GMT", false},
      {"Tue, 15 Dez 2026 08:52:51 GMT", false},  {"Tue, 15 Dec 2026 24:00:00 GMT", false},
      {"2026-12-15T08:52:51Z", false},           {"", false},
  };
  for (const auto& c : cases) {
    auto t = ParseHttpDate(c.text);
    EXPECT_EQ(t.has_value(), c.ok) << c.text;
    if (c.ok && t) {
      EXPECT_EQ(*t, kTime) << c.text;
    }
  }
  // This form pads a one-digit day with a space, leaving two spaces after the month.
  EXPECT_EQ(ParseHttpDate("Sun Nov  6 08:49:37 1994"),
            sys_days{year(1994) / 11 / 6} + 8h + 49min + 37s);
  // Two-digit year 69 is read as 2069, not 1969. That date is a Wednesday, so the weekday must be
  // a real name but is not checked against the date.
  EXPECT_EQ(ParseHttpDate("Sunday, 06-Nov-69 08:49:37 GMT"),
            sys_days{year(2069) / 11 / 6} + 8h + 49min + 37s);
  // Second 60 is held at 59 instead of rolling into the next minute: kTime ends in :51, and 8
  // seconds more make :59.
  EXPECT_EQ(ParseHttpDate("Tue, 15 Dec 2026 08:52:60 GMT"), kTime + 8s);  // a leap second
  EXPECT_EQ(ParseHttpDate("Tue, 15 Dec 2026 08:52:61 GMT"), std::nullopt);
}

// Runs each test in a zone eight hours ahead of UTC.
class LocalTimeTest : public ::testing::Test {
 private:
  tarnwick::testing::ScopedTimeZone zone_{"Asia/Shanghai"};
};

TEST_F(LocalTimeTest, DateTimesForPeople) {
  const DateTime local{2026, 12, 15, 16, 52, 51};
  EXPECT_EQ(ToLocal(kTime), local);
  // The zone has no daylight time on this date, so the default and an explicit zero must agree.
  EXPECT_EQ(FromLocal(local), kTime);
  EXPECT_EQ(FromLocal(local, /*is_dst=*/0), kTime);

  // The separator affects only the date part; years are padded as in the RFC 3339 output, the sign
  // counting toward the width.
  const struct {
    DateTime time;
    char sep;
    const char* want;
  } cases[] = {
      {local, '-', "2026-12-15 16:52:51"},
      {local, '/', "2026/12/15 16:52:51"},
      {DateTime{0, 1, 2, 3, 4, 5}, '-', "0000-01-02 03:04:05"},
      {DateTime{-1, 12, 31, 0, 0, 0}, '-', "-001-12-31 00:00:00"},
      {DateTime{12345, 1, 1, 0, 0, 0}, '-', "12345-01-01 00:00:00"},
  };
  for (const auto& c : cases) {
    DateTimeBuffer buf;
    EXPECT_EQ(FormatDateTime(c.time, buf, c.sep), c.want);
  }
}

}  // namespace
}  // namespace tarnwick::utils
