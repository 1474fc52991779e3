// Time as text, in one place: the proleptic Gregorian calendar (days from a civil date and back)
// and the forms the program reads and writes. Those are RFC 3339 ("2024-05-01T08:30:00.000Z",
// "2024-05-01T16:30:00+08:00"), the HTTP date ("Tue, 15 Dec 2026 08:52:51 GMT" and its two
// obsolete forms) and the date and time of day as people read them ("2024-05-01 16:30:00"),
// often in the local zone; plus the pieces that readers of other tools' output share (month and
// weekday names, "YYYY-MM-DD", "HH:MM:SS"). Instants are std::chrono::sys_seconds; integers in
// text are read through integer_text.h.
//
// Thread safety: pure functions, safe from any thread. ToLocal and FromLocal read the local zone
// (localtime_r, mktime), which the C library guards itself.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/integer_text.h"

namespace tarnwick::utils {

// ---- The calendar: days are counted from 1970-01-01, months 1-12, days of the month from 1.

constexpr bool IsLeapYear(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr unsigned DaysInMonth(int64_t year, unsigned month) {
  constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The day of a civil date (any year; the month and day within range).
constexpr int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};

// The civil date of a day.
constexpr CivilDate CivilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return CivilDate{static_cast<int64_t>(yoe) + era * 400 + (month <= 2), month,
                   doy - (153 * mp + 2) / 5 + 1};
}

// The day of the week of a day: 0 for Sunday to 6 for Saturday.
constexpr unsigned WeekdayFromDays(int64_t days) {
  return static_cast<unsigned>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
}

// A date and time of day as written: month 1-12, day 1-31, hour 0-23, minute and second 0-59.
struct DateTime {
  int64_t year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;

  bool operator==(const DateTime&) const = default;
};

// Whether `t` names a real date (in any year) and a time from 00:00:00 to 23:59:59.
constexpr bool IsValid(const DateTime& t) {
  return t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= static_cast<int>(DaysInMonth(t.year, static_cast<unsigned>(t.month))) &&
         t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 && t.second >= 0 &&
         t.second <= 59;
}

// The instant of a valid `t` read in UTC, and the UTC date and time of an instant.
constexpr std::chrono::sys_seconds FromUtc(const DateTime& t) {
  return std::chrono::sys_seconds(std::chrono::seconds(
      DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) * 86400 +
      t.hour * 3600 + t.minute * 60 + t.second));
}
DateTime ToUtc(std::chrono::sys_seconds time);

// The local date and time of an instant; nullopt when the C library cannot give it.
std::optional<DateTime> ToLocal(std::chrono::sys_seconds time);
// The instant of `t` read in the local zone (mktime). `is_dst` is 1 or 0 when it is known whether
// summer time applies to `t`, -1 to let the zone's rules decide.
std::chrono::sys_seconds FromLocal(const DateTime& t, int is_dst = -1);

// ---- Pieces of dates in text.

// 1-12 for "Jan" to "Dec" (exactly so written), 0 for anything else.
int MonthFromName(std::string_view name);
// Whether `name` is one of "Sun", "Mon", ..., "Sat".
bool IsWeekdayName(std::string_view name);
// "YYYY-MM-DD" into the date of `t`, "HH:MM:SS" into its time of day: false when `text` has
// another form. The values are not checked (see IsValid).
bool ReadDate(std::string_view text, DateTime& t);
bool ReadClock(std::string_view text, DateTime& t);

// ---- RFC 3339.

// The "YYYY-MM-DDTHH:MM:SS" that begins an RFC 3339 time at `text`, which must have at least 19
// readable bytes, read as UTC; nullopt for another form or no real date and time. Plain character
// tests, inline: it runs for the time of every listed object.
inline std::optional<std::chrono::sys_seconds> ReadRfc3339Head(const char* text) {
  const char* t = text;
  if (t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':') {
    return std::nullopt;
  }
  // A field that is not all digits reads as -1, which every test below refuses.
  const int64_t year = FixedDigits(t, 4), month = FixedDigits(t + 5, 2);
  const int64_t day = FixedDigits(t + 8, 2), hour = FixedDigits(t + 11, 2);
  const int64_t minute = FixedDigits(t + 14, 2), second = FixedDigits(t + 17, 2);
  if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  if (day > DaysInMonth(year, static_cast<unsigned>(month))) return std::nullopt;
  return std::chrono::sys_seconds(std::chrono::seconds(
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
      hour * 3600 + minute * 60 + second));
}

// "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)" as an instant (the fraction dropped); nullopt
// for any other text.
std::optional<std::chrono::sys_seconds> ParseRfc3339(std::string_view text);

// "2026-12-15T08:52:51Z", or with `millis` "2026-12-15T08:52:51.000Z", appended to `out`.
void AppendRfc3339Utc(std::string& out, std::chrono::sys_seconds time, bool millis = false);
std::string Rfc3339Utc(std::chrono::sys_seconds time);

// ---- HTTP dates.

// "Tue, 15 Dec 2026 08:52:51 GMT".
std::string HttpDate(std::chrono::sys_seconds time);
// That form and its two obsolete ones, "Tuesday, 15-Dec-26 08:52:51 GMT" and
// "Tue Dec 15 08:52:51 2026", white space around them ignored; a second of 60 reads as 59.
// nullopt for anything else.
std::optional<std::chrono::sys_seconds> ParseHttpDate(std::string_view text);

// ---- The date and time for people to read.

// Room for the text of any DateTime (a 20-character year, five 11-character fields).
using DateTimeBuffer = std::array<char, 80>;
// "2024-05-01 16:30:00" (`date_sep` between the date's fields) written into `buf`. Each field has
// at least its usual digits, a year at least four (a negative one "-001").
std::string_view FormatDateTime(const DateTime& t, DateTimeBuffer& buf, char date_sep = '-');

}  // namespace tarnwick::utils
