/*
 * Converts between instants and text by way of DateTime fields. On the way out, ToUtc splits an
 * instant into fields, and writeDateTime or HttpDate lays them out in a stack buffer with
 * writePadded. On the way in, the parsers test length and separators at fixed positions, read
 * digits with FixedDigits (-1 for a field that is not all digits) and check ranges before making
 * an instant. ReadDate and ReadClock stop before the range check, which is left to their callers.
 * Only ToLocal and FromLocal consult the local zone.
 */
#include "utils/time_text.h"

#include <ctime>

#include "utils/trim.h"

namespace tarnwick::utils {
namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;

// Indexed by WeekdayFromDays, so Sunday must stay first. The names are fixed English, whatever the
// locale.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
// A name's position is its month number less one, for MonthFromName and HttpDate alike.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Exactly `width` digits as a number, or -1.
int digitsField(std::string_view text, size_t width) {
  // The size is tested first, so FixedDigits never reads past the end of a short field.
  return text.size() == width ? static_cast<int>(FixedDigits(text.data(), width)) : -1;
}

// `value` in decimal with at least `width` characters, zeros after the sign as printf's "%0*d"
// pads.
char* writePadded(char* p, int64_t value, int width) {
  uint64_t magnitude = static_cast<uint64_t>(value);
  if (value < 0) {
    // Negating as unsigned also gives the right magnitude for the smallest int64_t, whose positive
    // counterpart does not fit in int64_t.
    magnitude = 0 - magnitude;
    *p++ = '-';
    // The sign takes one place of the width: -1 at width 4 becomes "-001".
    --width;
  }
  // The largest uint64_t has 20 decimal digits. They are produced last digit first and copied out
  // in reverse.
  char digits[20];
  int n = 0;
  // The body runs at least once, so zero still yields one digit.
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  for (; width > n; --width) *p++ = '0';
  while (n > 0) *p++ = digits[--n];
  return p;
}

// "YYYY<sep>MM<sep>DD<mid>HH:MM:SS" at `p`; returns the end.
char* writeDateTime(char* p, const DateTime& t, char sep, char mid) {
  p = writePadded(p, t.year, 4);
  *p++ = sep;
  p = writePadded(p, t.month, 2);
  *p++ = sep;
  p = writePadded(p, t.day, 2);
  *p++ = mid;
  p = writePadded(p, t.hour, 2);
  *p++ = ':';
  p = writePadded(p, t.minute, 2);
  *p++ = ':';
  return writePadded(p, t.second, 2);
}

// Division rounded down, for a positive `b`. C++ truncates toward zero, so -1 / 86400 is 0; the
// negative remainder lowers it to -1, the day before the epoch.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - (a % b < 0); }

// The instant of an HTTP date's fields; seconds up to 60 are taken, 60 as 59.
std::optional<sys_seconds> httpTime(DateTime t) {
  if (t.second > 60) return std::nullopt;
  // Must come before IsValid, which refuses a second of 60.
  if (t.second == 60) t.second = 59;
  if (!IsValid(t)) return std::nullopt;
  return FromUtc(t);
}

}  // namespace

DateTime ToUtc(sys_seconds time) {
  const int64_t count = time.time_since_epoch().count();
  // Rounding down keeps the time of day in 0..86399 before 1970 too: count -1 gives day -1 and
  // second 86399, which is 1969-12-31 23:59:59.
  const int64_t days = floorDiv(count, 86400);
  const auto in_day = static_cast<int>(count - days * 86400);
  const CivilDate date = CivilFromDays(days);
  return DateTime{date.year,
                  static_cast<int>(date.month),
                  static_cast<int>(date.day),
                  in_day / 3600,
                  in_day / 60 % 60,
                  in_day % 60};
}

std::optional<DateTime> ToLocal(sys_seconds time) {
  const auto seconds_since = static_cast<time_t>(time.time_since_epoch().count());
  std::tm local{};
  if (localtime_r(&seconds_since, &local) == nullptr) return std::nullopt;
  // std::tm counts years from 1900 and months from 0.
  return DateTime{int64_t{local.tm_year} + 1900,
                  local.tm_mon + 1,
                  local.tm_mday,
                  local.tm_hour,
                  local.tm_min,
                  local.tm_sec};
}

sys_seconds FromLocal(const DateTime& t, int is_dst) {
  std::tm fields{};
  fields.tm_year = static_cast<int>(t.year - 1900);
  fields.tm_mon = t.month - 1;
  fields.tm_mday = t.day;
  fields.tm_hour = t.hour;
  fields.tm_min = t.minute;
  fields.tm_sec = t.second;
  fields.tm_isdst = is_dst;
  // mktime normalises fields out of range instead of refusing them: 32 January is taken as 1
  // February.
  return sys_seconds(seconds(std::mktime(&fields)));
}

int MonthFromName(std::string_view name) {
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i] == name) return static_cast<int>(i) + 1;
  }
  return 0;
}

bool IsWeekdayName(std::string_view name) {
  for (std::string_view day : kWeekdays) {
    if (name == day) return true;
  }
  return false;
}

bool ReadDate(std::string_view text, DateTime& t) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  const int64_t year = FixedDigits(text.data(), 4);
  const int64_t month = FixedDigits(text.data() + 5, 2);
  const int64_t day = FixedDigits(text.data() + 8, 2);
  // All fields are tested before the first is stored, so `t` is unchanged on failure.
  if (year < 0 || month < 0 || day < 0) return false;
  t.year = year;
  t.month = static_cast<int>(month);
  t.day = static_cast<int>(day);
  return true;
}

// Like ReadDate, leaves `t` alone on failure. A second of 60 passes here, which lets httpTime see
// it and turn it into 59.
bool ReadClock(std::string_view text, DateTime& t) {
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
  const int64_t hour = FixedDigits(text.data(), 2);
  const int64_t minute = FixedDigits(text.data() + 3, 2);
  const int64_t second = FixedDigits(text.data() + 6, 2);
  if (hour < 0 || minute < 0 || second < 0) return false;
  t.hour = static_cast<int>(hour);
  t.minute = static_cast<int>(minute);
  t.second = static_cast<int>(second);
  return true;
}

std::optional<sys_seconds> ParseRfc3339(std::string_view s) {
  // ReadRfc3339Head reads 19 bytes without a bounds check, so shorter text must be refused first.
  if (s.size() < 19) return std::nullopt;
  const std::optional<sys_seconds> head = ReadRfc3339Head(s.data());
  if (!head) return std::nullopt;
  size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {  // a fraction of a second: at least one digit, dropped
    const size_t digits = ++pos;
    while (pos < s.size() && isDigit(s[pos])) ++pos;
    if (pos == digits) return std::nullopt;
  }
  int64_t offset = 0;  // seconds east of UTC
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    // An offset is six characters, sign included, with its colon at the fourth.
    if (s.size() < pos + 6 || s[pos + 3] != ':') return std::nullopt;
    const int64_t hours = FixedDigits(s.data() + pos + 1, 2);
    const int64_t minutes = FixedDigits(s.data() + pos + 4, 2);
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return std::nullopt;
    offset = (hours * 60 + minutes) * 60;
    if (s[pos] == '-') offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Anything left after the zone makes the whole text invalid.
  if (pos != s.size()) return std::nullopt;
  // East of UTC the clock is ahead, so the offset is subtracted: 16:30:00+08:00 has offset 28800
  // and gives 08:30:00Z.
  return *head - seconds(offset);
}

void AppendRfc3339Utc(std::string& out, sys_seconds time, bool millis) {
  char buffer[48];
  char* end = writeDateTime(buffer, ToUtc(time), '-', 'T');
  // The milliseconds are a constant, since a sys_seconds holds no fraction.
  for (char c : millis ? std::string_view(".000Z") : std::string_view("Z")) *end++ = c;
  out.append(buffer, static_cast<size_t>(end - buffer));
}

std::string Rfc3339Utc(sys_seconds time) {
  std::string text;
  AppendRfc3339Utc(text, time);
  return text;
}

std::string HttpDate(sys_seconds time) {
  const DateTime t = ToUtc(time);
  // Rounded down as in ToUtc, so that weekday and date agree before 1970 as well.
  const int64_t days = floorDiv(time.time_since_epoch().count(), 86400);
  char buffer[64];
  char* p = buffer;
  auto put = [&](std::string_view text) {
    for (char c : text) *p++ = c;
  };
  put(kWeekdays[WeekdayFromDays(days)]);
  put(", ");
  p = writePadded(p, t.day, 2);
  *p++ = ' ';
  put(kMonths[t.month - 1]);
  *p++ = ' ';
  p = writePadded(p, t.year, 4);
  *p++ = ' ';
  p = writePadded(p, t.hour, 2);
  *p++ = ':';
  p = writePadded(p, t.minute, 2);
  *p++ = ':';
  p = writePadded(p, t.second, 2);
  put(" GMT");
  return std::string(buffer, p);
}

// Tries the three forms in turn. Each sets every field of `t` before calling httpTime, so values
// left by a failed attempt do not leak into the next. The weekday is skipped without being
// compared with the date.
std::optional<sys_seconds> ParseHttpDate(std::string_view text) {
  text = TrimSpace(text);
  DateTime t;
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
  if (text.size() == 29 && text[3] == ',' && text[4] == ' ' && text[7] == ' ' && text[11] == ' ' &&
      text[16] == ' ' && text.substr(25) == " GMT") {
    t.day = digitsField(text.substr(5, 2), 2);
    t.month = MonthFromName(text.substr(8, 3));
    t.year = digitsField(text.substr(12, 4), 4);
    if (t.day >= 0 && t.month != 0 && t.year >= 0 && ReadClock(text.substr(17, 8), t)) {
      return httpTime(t);
    }
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  if (text.size() == 24 && text[3] == ' ' && text[7] == ' ' && text[10] == ' ' && text[19] == ' ') {
    t.month = MonthFromName(text.substr(4, 3));
    // A day below 10 is padded with a space, so only its single digit is read.
    t.day = text[8] == ' ' ? digitsField(text.substr(9, 1), 1) : digitsField(text.substr(8, 2), 2);
    t.year = digitsField(text.substr(20, 4), 4);
    if (t.month != 0 && t.day >= 0 && ReadClock(text.substr(11, 8), t) && t.year >= 0) {
      return httpTime(t);
    }
  }
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
  const size_t comma = text.find(", ");
  // The shortest full weekday names, such as "Sunday", have six letters; an abbreviated "Sun" is
  // refused here.
  if (comma != std::string_view::npos && comma >= 6) {
    const std::string_view rest = text.substr(comma + 2);
    if (rest.size() == 22 && rest[2] == '-' && rest[6] == '-' && rest[9] == ' ' &&
        rest.substr(18) == " GMT") {
      t.day = digitsField(rest.substr(0, 2), 2);
      t.month = MonthFromName(rest.substr(3, 3));
      t.year = digitsField(rest.substr(7, 2), 2);
      if (t.day >= 0 && t.month != 0 && t.year >= 0 && ReadClock(rest.substr(10, 8), t)) {
        // Two-digit years more than 50 years ahead are in the past century.
        t.year += t.year < 70 ? 2000 : 1900;
        return httpTime(t);
      }
    }
  }
  return std::nullopt;
}

// The returned view points into `buf`, so it holds only until the buffer is reused or destroyed.
std::string_view FormatDateTime(const DateTime& t, DateTimeBuffer& buf, char date_sep) {
  const char* end = writeDateTime(buf.data(), t, date_sep, ' ');
  return std::string_view(buf.data(), static_cast<size_t>(end - buf.data()));
}

}  // namespace tarnwick::utils
