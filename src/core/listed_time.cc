/*
 * Converts between two fixed text forms of a UTC time and a 32-bit count of seconds.
 * CompactListedTime checks length, separators, digits and ranges in that order before
 * daysFromCivil does the date arithmetic; AppendListedTime goes back through civilFromDays. The
 * `millis` flag remembers which form was read, so the same text can be written again.
 */
#include "core/listed_time.h"

namespace tarnwick::core {
namespace {

// Only the lengths of these two are used, 24 and 20; the separators are tested by position.
constexpr std::string_view kMillisForm = "0000-00-00T00:00:00.000Z";
constexpr std::string_view kSecondsForm = "0000-00-00T00:00:00Z";

// Days from 1970-01-01 to the given civil date (proleptic Gregorian), and back.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the very end of a year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March: for 1 May, (153 * 2 + 2) / 5 = 61, the lengths of March and April.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01, so that
  // 1970-01-01 gives 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. On the last day, 146096, this is (146096 - 100
  // + 4 - 1) / 365 = 399; without the last term it would be 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next civil year. `m` must already be set here.
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysIn(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// The value of the two digits at `p`, or a value above 99 if either is not a digit.
unsigned twoDigits(const char* p) {
  // A character below '0' wraps to a huge unsigned value, so the one test for > 9 catches both
  // sides.
  const unsigned a = static_cast<unsigned char>(p[0]) - '0';
  const unsigned b = static_cast<unsigned char>(p[1]) - '0';
  return (a > 9 || b > 9) ? 100 : a * 10 + b;
}

// Fills from the right with leading zeros, 7 in two digits being "07". `n` may be at most 4, the
// size of the buffer.
void appendDigits(std::string& out, unsigned value, int n) {
  char buffer[4];
  for (int i = n - 1; i >= 0; --i) {
    buffer[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buffer, n);
}

}  // namespace

std::optional<ListedTime> CompactListedTime(std::string_view text) {
  // Called once per listed object: plain character tests, no calls.
  ListedTime time;
  const char* t = text.data();
  if (text.size() == kMillisForm.size()) {
    // A fraction other than .000 has no place in ListedTime and could not be written back.
    if (t[19] != '.' || t[20] != '0' || t[21] != '0' || t[22] != '0' || t[23] != 'Z') {
      return std::nullopt;
    }
  } else if (text.size() == kSecondsForm.size()) {
    if (t[19] != 'Z') return std::nullopt;
    time.millis = false;
  } else {
    return std::nullopt;
  }
  if (t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':') {
    return std::nullopt;
  }
  const unsigned century = twoDigits(t), year_in = twoDigits(t + 2), month = twoDigits(t + 5);
  const unsigned day = twoDigits(t + 8), hour = twoDigits(t + 11), minute = twoDigits(t + 14);
  const unsigned second = twoDigits(t + 17);
  // The 100 from twoDigits fails these upper bounds as well. The month must be valid before daysIn
  // uses it as an index; a `day` of 100 is caught there.
  if (century > 99 || year_in > 99 || month < 1 || month > 12 || day < 1 || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  const int64_t year = century * 100 + year_in;
  if (year < 1970 || day > daysIn(year, month)) return std::nullopt;
  const int64_t seconds =
      daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  // The last time that fits is 2106-02-07T06:28:15Z; the 1970 floor above rules out negative
  // values before the cast.
  if (seconds > int64_t{UINT32_MAX}) return std::nullopt;
  time.seconds = static_cast<uint32_t>(seconds);
  return time;
}

void AppendListedTime(ListedTime time, std::string& out) {
  int64_t year;
  unsigned month, day;
  civilFromDays(time.seconds / 86400, year, month, day);
  // For 08:30:00 this is 30600: 30600 / 3600 = 8, 30600 / 60 % 60 = 30, 30600 % 60 = 0.
  const unsigned in_day = time.seconds % 86400;
  appendDigits(out, static_cast<unsigned>(year), 4);
  out += '-';
  appendDigits(out, month, 2);
  out += '-';
  appendDigits(out, day, 2);
  out += 'T';
  appendDigits(out, in_day / 3600, 2);
  out += ':';
  appendDigits(out, in_day / 60 % 60, 2);
  out += ':';
  appendDigits(out, in_day % 60, 2);
  out += time.millis ? ".000Z" : "Z";
}

}  // namespace tarnwick::core
