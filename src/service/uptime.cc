/*
 * Splits a duration into whole days, hours and minutes and words it from its largest nonzero unit
 * down to minutes.
 */
#include "service/uptime.h"

#include <fmt/format.h>

namespace tarnwick::service {

std::string FormatUptime(std::chrono::system_clock::duration elapsed) {
  using namespace std::chrono;
  if (elapsed < system_clock::duration::zero()) elapsed = system_clock::duration::zero();
  const long long hours = duration_cast<std::chrono::hours>(elapsed).count();
  const long long days = hours / 24;
  const long long hours_of_day = hours % 24;
  const long long minutes = duration_cast<std::chrono::minutes>(elapsed).count() % 60;
  // 25 h 1 min gives "1天1小时1分钟"; exactly 24 h keeps its zeros, as "1天0小时0分钟".
  if (days > 0) return fmt::format("{}天{}小时{}分钟", days, hours_of_day, minutes);
  if (hours_of_day > 0) return fmt::format("{}小时{}分钟", hours_of_day, minutes);
  return fmt::format("{}分钟", minutes);
}

}  // namespace tarnwick::service
