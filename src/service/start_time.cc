/*
 * Turns the timestamps printed by systemctl and ps into time points. Both parsers split the text
 * into fields, read the numbers into a CivilTime, and check it with one range test before any
 * conversion. Number readers signal bad text with -1 and leave the rejection to that test. The
 * systemd parser then chooses between UTC and local conversion by the zone field, while the ps
 * parser uses local time throughout.
 */
#include "service/start_time.h"

#include <time.h>

#include <array>
#include <cstring>
#include <string>

#include "service/command_text.h"

namespace tarnwick::service {
namespace {

constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool isWeekday(std::string_view word) {
  for (auto day : kWeekdays) {
    if (word == day) return true;
  }
  return false;
}

// Exactly `width` digits (or 1..width when `exact` is false) as a number; -1 otherwise.
int digits(std::string_view text, size_t width, bool exact = true) {
  // The width limit also bounds the value: callers pass at most 4, so the result never exceeds
  // 9999 and cannot overflow.
  if (text.empty() || text.size() > width || (exact && text.size() != width)) return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, since it indexes the table; valid() tests the month before calling
// this.
int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

struct CivilTime {
  int year, month, day, hour, minute, second;
};

// Catches the -1 from digits() and dates that do not exist. It must precede the conversion,
// because timegm and mktime normalise instead of failing: 30 February 2026 would silently become 2
// March. A leap second, :60, is refused.
bool valid(const CivilTime& t) {
  return t.year >= 0 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
         t.day <= daysInMonth(t.year, t.month) && t.hour >= 0 && t.hour < 24 && t.minute >= 0 &&
         t.minute < 60 && t.second >= 0 && t.second < 60;
}

// "HH:MM:SS" into `t`.
bool readClock(std::string_view text, CivilTime& t) {
  // Only the length and the colons decide the return value; a non-digit leaves -1 in a field, so
  // callers must still run valid().
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
  t.hour = digits(text.substr(0, 2), 2);
  t.minute = digits(text.substr(3, 2), 2);
  t.second = digits(text.substr(6, 2), 2);
  return true;
}

struct tm toTm(const CivilTime& t) {
  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  return tm;
}

TimePoint fromUtc(const CivilTime& t) {
  struct tm tm = toTm(t);
  return std::chrono::system_clock::from_time_t(::timegm(&tm));
}

// `is_dst`: 0 or 1 when the zone's abbreviation says which, -1 to let the zone rules decide.
TimePoint fromLocal(const CivilTime& t, int is_dst) {
  struct tm tm = toTm(t);
  tm.tm_isdst = is_dst;
  return std::chrono::system_clock::from_time_t(::mktime(&tm));
}

}  // namespace

std::optional<TimePoint> ParseSystemdTimestamp(std::string_view text) {
  std::vector<std::string_view> fields = Fields(text);
  // The weekday is dropped without being compared with the date.
  if (!fields.empty() && isWeekday(fields.front())) fields.erase(fields.begin());
  if (fields.size() != 2 && fields.size() != 3) return std::nullopt;

  std::string_view date = fields[0];
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
  CivilTime t{};
  t.year = digits(date.substr(0, 4), 4);
  t.month = digits(date.substr(5, 2), 2);
  t.day = digits(date.substr(8, 2), 2);
  if (!readClock(fields[1], t) || !valid(t)) return std::nullopt;

  if (fields.size() == 2) return fromUtc(t);
  std::string_view zone = fields[2];
  if (zone == "UTC" || zone == "GMT") return fromUtc(t);
  ::tzset();
  int is_dst = -1;
  // The abbreviation settles the hour that repeats when summer time ends: 02:30 CEST and 02:30 CET
  // are an hour apart. An unknown name keeps -1.
  if (tzname[0] != nullptr && zone == tzname[0]) is_dst = 0;
  // Zones without summer time may carry the same name twice; the comparison then keeps is_dst at
  // 0.
  if (tzname[1] != nullptr && zone == tzname[1] && std::strcmp(tzname[0], tzname[1]) != 0) {
    is_dst = 1;
  }
  return fromLocal(t, is_dst);
}

std::optional<TimePoint> ParsePsStartTime(std::string_view text) {
  std::vector<std::string_view> fields = Fields(text);
  if (fields.size() != 5 || !isWeekday(fields[0])) return std::nullopt;
  CivilTime t{};
  // Month 0 survives the loop when no abbreviation matches, and valid() rejects it.
  t.month = 0;
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (fields[1] == kMonths[i]) t.month = static_cast<int>(i) + 1;
  }
  t.day = digits(fields[2], 2, /*exact=*/false);
  t.year = digits(fields[4], 4);
  if (!readClock(fields[3], t) || !valid(t)) return std::nullopt;
  return fromLocal(t, -1);
}

}  // namespace tarnwick::service
