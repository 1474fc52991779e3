// The uptime text of a running service: "%d天%d小时%d分钟", "%d小时%d分钟" or "%d分钟".
//
// Thread safety: pure function.
#pragma once

#include <chrono>
#include <string>

namespace tarnwick::service {

// Whole days, hours of the day and minutes of the hour in `elapsed` (truncated). Days appear when
// there is at least one, hours when there are days or hours. A start time in the future (a clock
// set back) reads as "0分钟".
std::string FormatUptime(std::chrono::system_clock::duration elapsed);

}  // namespace tarnwick::service
