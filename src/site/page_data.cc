#include "site/page_data.h"

#include <cstdio>
#include <ctime>
#include <optional>

#include "config/duration.h"
#include "core/presign.h"
#include "utils/format.h"
#include "utils/security.h"

namespace tarnwick::site {
namespace {

// Reads exactly `width` decimal digits at `pos`.
std::optional<int> readDigits(std::string_view s, size_t pos, size_t width) {
  if (pos + width > s.size()) return std::nullopt;
  int value = 0;
  for (size_t i = pos; i < pos + width; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    value = value * 10 + (s[i] - '0');
  }
  return value;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

bool expect(std::string_view s, size_t pos, char c) { return pos < s.size() && s[pos] == c; }

}  // namespace

std::optional<time_t> ParseRFC3339(std::string_view s) {
  auto year = readDigits(s, 0, 4);
  auto month = readDigits(s, 5, 2);
  auto day = readDigits(s, 8, 2);
  auto hour = readDigits(s, 11, 2);
  auto minute = readDigits(s, 14, 2);
  auto second = readDigits(s, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (!expect(s, 4, '-') || !expect(s, 7, '-') || !expect(s, 10, 'T') || !expect(s, 13, ':') ||
      !expect(s, 16, ':')) {
    return std::nullopt;
  }
  if (*month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  size_t pos = 19;
  if (expect(s, pos, '.')) {  // a fraction of a second: at least one digit, then dropped
    size_t digits = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == digits) return std::nullopt;
  }
  long offset = 0;  // seconds east of UTC
  if (expect(s, pos, 'Z')) {
    ++pos;
  } else if (expect(s, pos, '+') || expect(s, pos, '-')) {
    auto offHours = readDigits(s, pos + 1, 2);
    auto offMinutes = readDigits(s, pos + 4, 2);
    if (!offHours || !offMinutes || !expect(s, pos + 3, ':') || *offHours > 23 ||
        *offMinutes > 59) {
      return std::nullopt;
    }
    offset = (*offHours * 60L + *offMinutes) * 60L;
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  std::tm fields{};
  fields.tm_year = *year - 1900;
  fields.tm_mon = *month - 1;
  fields.tm_mday = *day;
  fields.tm_hour = *hour;
  fields.tm_min = *minute;
  fields.tm_sec = *second;
  return timegm(&fields) - offset;
}

void appendPathURL(std::string& out, std::span<const std::string> segments) {
  out.push_back('/');
  for (const std::string& segment : segments) {
    utils::AppendEscapedPathSegment(out, segment);
    out.push_back('/');
  }
}

std::string ensureTrailingSlash(std::string_view p) {
  std::string out(p);
  if (out.empty() || out.back() != '/') out.push_back('/');
  return out;
}

std::string_view formatTimeInto(std::string_view value, TimeBuffer& buf) {
  std::optional<time_t> instant = ParseRFC3339(value);
  if (!instant) return value;
  std::tm local{};
  if (localtime_r(&*instant, &local) == nullptr) return value;
  int n =
      std::snprintf(buf.data(), buf.size(), "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (n < 0 || static_cast<size_t>(n) >= buf.size()) return value;
  return {buf.data(), static_cast<size_t>(n)};
}

std::string formatTime(std::string_view value) {
  TimeBuffer buf;
  return std::string(formatTimeInto(value, buf));
}

}  // namespace tarnwick::site
