#include "site/revalidation.h"

#include <fmt/format.h>
#include <openssl/sha.h>

#include <array>
#include <cstdio>

#include "utils/trim.h"

namespace tarnwick::site {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Fields {
  int year, month, day, hour, minute, second;
};

Fields fieldsOf(SysSeconds time) {
  const sys_days day = floor<days>(time);
  const year_month_day ymd(day);
  const std::chrono::hh_mm_ss hms(time - day);
  return {static_cast<int>(ymd.year()),
          static_cast<int>(unsigned(ymd.month())),
          static_cast<int>(unsigned(ymd.day())),
          static_cast<int>(hms.hours().count()),
          static_cast<int>(hms.minutes().count()),
          static_cast<int>(hms.seconds().count())};
}

int monthIndex(std::string_view name) {
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i] == name) return static_cast<int>(i) + 1;
  }
  return 0;
}

std::optional<SysSeconds> toTime(int year, int month, int day, int hour, int minute, int second) {
  const year_month_day ymd{std::chrono::year(year), std::chrono::month(unsigned(month)),
                           std::chrono::day(unsigned(day))};
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  return SysSeconds(sys_days(ymd)) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(std::min(second, 59));
}

// A digits-only field of exactly `width` characters.
bool number(std::string_view text, size_t width, int& out) {
  if (text.size() != width) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

// "08:52:51"
bool clock(std::string_view text, int& h, int& m, int& s) {
  return text.size() == 8 && text[2] == ':' && text[5] == ':' && number(text.substr(0, 2), 2, h) &&
         number(text.substr(3, 2), 2, m) && number(text.substr(6, 2), 2, s);
}

// Drops the leading weak marker of an entity tag.
std::string_view opaque(std::string_view tag) {
  if (tag.size() >= 2 && tag[0] == 'W' && tag[1] == '/') tag.remove_prefix(2);
  return tag;
}

}  // namespace

std::string WeakETag(std::string_view plain) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), digest);
  std::string tag = "W/\"";
  for (int i = 0; i < 16; ++i) fmt::format_to(std::back_inserter(tag), "{:02x}", digest[i]);
  tag.push_back('"');
  return tag;
}

std::string HttpDate(SysSeconds time) {
  const Fields f = fieldsOf(time);
  const unsigned weekday = std::chrono::weekday(floor<days>(time)).c_encoding();
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kWeekdays[weekday], f.day,
                     kMonths[f.month - 1], f.year, f.hour, f.minute, f.second);
}

std::string Rfc3339Utc(SysSeconds time) {
  const Fields f = fieldsOf(time);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", f.year, f.month, f.day, f.hour,
                     f.minute, f.second);
}

std::optional<SysSeconds> ParseHttpDate(std::string_view text) {
  text = utils::TrimSpace(text);
  int day, month, year, h, m, s;
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
  if (text.size() == 29 && text[3] == ',' && text[4] == ' ' && text[7] == ' ' && text[11] == ' ' &&
      text[16] == ' ' && text.substr(25) == " GMT" && number(text.substr(5, 2), 2, day) &&
      (month = monthIndex(text.substr(8, 3))) != 0 && number(text.substr(12, 4), 4, year) &&
      clock(text.substr(17, 8), h, m, s)) {
    return toTime(year, month, day, h, m, s);
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  if (text.size() == 24 && text[3] == ' ' && text[7] == ' ' && text[10] == ' ' && text[19] == ' ' &&
      (month = monthIndex(text.substr(4, 3))) != 0 &&
      number(text.substr(8, 2)[0] == ' ' ? text.substr(9, 1) : text.substr(8, 2),
             text[8] == ' ' ? 1 : 2, day) &&
      clock(text.substr(11, 8), h, m, s) && number(text.substr(20, 4), 4, year)) {
    return toTime(year, month, day, h, m, s);
  }
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
  size_t comma = text.find(", ");
  if (comma != std::string_view::npos && comma >= 6) {
    std::string_view rest = text.substr(comma + 2);
    if (rest.size() == 22 && rest[2] == '-' && rest[6] == '-' && rest[9] == ' ' &&
        rest.substr(18) == " GMT" && number(rest.substr(0, 2), 2, day) &&
        (month = monthIndex(rest.substr(3, 3))) != 0 && number(rest.substr(7, 2), 2, year) &&
        clock(rest.substr(10, 8), h, m, s)) {
      // Two-digit years more than 50 years ahead are in the past century.
      year += year < 70 ? 2000 : 1900;
      return toTime(year, month, day, h, m, s);
    }
  }
  return std::nullopt;
}

bool IfNoneMatchMatches(std::string_view ifNoneMatch, std::string_view etag) {
  std::string_view want = opaque(etag);
  std::string_view rest = ifNoneMatch;
  if (utils::TrimSpace(rest) == "*") return true;
  while (!rest.empty()) {
    rest = utils::TrimSpace(rest);
    if (rest.empty()) break;
    if (rest[0] == ',') {
      rest.remove_prefix(1);
      continue;
    }
    size_t start = rest.starts_with("W/") ? 2 : 0;
    if (start >= rest.size() || rest[start] != '"') return false;  // malformed: no match
    size_t close = rest.find('"', start + 1);
    if (close == std::string_view::npos) return false;
    if (rest.substr(start, close - start + 1) == want) return true;
    rest.remove_prefix(close + 1);
  }
  return false;
}

bool NotModified(const Preconditions& request, std::string_view etag, SysSeconds lastModified) {
  if (request.has_if_none_match) return IfNoneMatchMatches(request.if_none_match, etag);
  if (!request.has_if_modified_since) return false;
  auto since = ParseHttpDate(request.if_modified_since);
  return since && *since >= lastModified;
}

}  // namespace tarnwick::site
