// Reading the start time of a service's process as the service managers' tools print it.
//
// Thread safety: the functions may be called from any thread (they read the local time zone).
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace tarnwick::service {

using TimePoint = std::chrono::system_clock::time_point;

// systemd's ActiveEnterTimestamp value. Accepted forms:
//   "2026-12-15 10:33:20"          no zone: UTC
//   "Tue 2026-12-15 10:33:20 UTC"  what systemctl prints: an optional weekday name before the
//                                  date and an optional zone name after the time. "UTC" and "GMT"
//                                  are UTC; any other zone name (the local zone's abbreviations
//                                  above all) is read as local time, since systemctl prints times
//                                  in the local zone.
// Anything else, the empty value of a unit that never became active and "n/a" among them, gives
// nullopt.
std::optional<TimePoint> ParseSystemdTimestamp(std::string_view text);

// The "lstart" column of ps: "Tue Dec 15 10:33:20 2026" (English weekday and month abbreviations,
// a one- or two-digit day, runs of blanks counting as one), read as local time. nullopt when the
// text has another form or names no real date.
std::optional<TimePoint> ParsePsStartTime(std::string_view text);

}  // namespace tarnwick::service
