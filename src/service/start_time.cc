/*
 * Turns two textual forms of a start time into system_clock points. Both parsers split the text
 * into fields, check the field count before indexing, fill a utils::DateTime and convert it only
 * once utils::IsValid accepts it. They differ in the zone: systemd's text may name one, while ps
 * text is taken as local time.
 */
#include "service/start_time.h"

#include <time.h>

#include <cstring>

#include "service/command_text.h"
#include "utils/time_text.h"

namespace tarnwick::service {

std::optional<TimePoint> ParseSystemdTimestamp(std::string_view text) {
  std::vector<std::string_view> fields = Fields(text);
  if (!fields.empty() && utils::IsWeekdayName(fields.front())) fields.erase(fields.begin());
  if (fields.size() != 2 && fields.size() != 3) return std::nullopt;

  utils::DateTime t;
  if (!utils::ReadDate(fields[0], t) || !utils::ReadClock(fields[1], t) || !utils::IsValid(t)) {
    return std::nullopt;
  }
  if (fields.size() == 2) return utils::FromUtc(t);
  std::string_view zone = fields[2];
  if (zone == "UTC" || zone == "GMT") return utils::FromUtc(t);
  ::tzset();
  // A zone matching neither tzname entry keeps -1: it is still read as local time, with no claim
  // about daylight saving.
  int is_dst = -1;
  if (tzname[0] != nullptr && zone == tzname[0]) is_dst = 0;
  // Both entries can hold the same abbreviation, which then says nothing about daylight saving, so
  // 0 stands.
  if (tzname[1] != nullptr && zone == tzname[1] && std::strcmp(tzname[0], tzname[1]) != 0) {
    is_dst = 1;
  }
  return utils::FromLocal(t, is_dst);
}

std::optional<TimePoint> ParsePsStartTime(std::string_view text) {
  std::vector<std::string_view> fields = Fields(text);
  if (fields.size() != 5 || !utils::IsWeekdayName(fields[0])) return std::nullopt;
  const std::string_view day = fields[2], year = fields[4];
  if (day.empty() || day.size() > 2 || year.size() != 4) return std::nullopt;
  utils::DateTime t;
  t.month = utils::MonthFromName(fields[1]);
  t.day = static_cast<int>(utils::FixedDigits(day.data(), day.size()));
  t.year = utils::FixedDigits(year.data(), 4);
  if (t.day < 0 || t.year < 0 || !utils::ReadClock(fields[3], t) || !utils::IsValid(t)) {
    return std::nullopt;
  }
  return utils::FromLocal(t);
}

}  // namespace tarnwick::service
