/*
 * Packs a last-modified text into 32-bit seconds and a flag for its fraction, taking only the two
 * spellings that the append function can write back byte for byte.
 */
#include "core/index/listed_time.h"

#include <chrono>

#include "utils/time_text.h"

namespace tarnwick::core {

std::optional<ListedTime> CompactListedTime(std::string_view text) {
  // Called once per listed object: plain character tests, no calls.
  ListedTime time;
  const char* t = text.data();
  if (text.size() == 24) {  // "YYYY-MM-DDTHH:MM:SS.000Z"
    if (t[19] != '.' || t[20] != '0' || t[21] != '0' || t[22] != '0' || t[23] != 'Z') {
      return std::nullopt;
    }
  } else if (text.size() == 20) {  // "YYYY-MM-DDTHH:MM:SSZ"
    if (t[19] != 'Z') return std::nullopt;
    time.millis = false;
  } else {
    return std::nullopt;
  }
  // The call gets a bare pointer without a length; the size tests above are what guarantee that
  // the head can be read.
  const auto instant = utils::ReadRfc3339Head(t);
  if (!instant) return std::nullopt;
  const int64_t seconds = instant->time_since_epoch().count();
  // 32 unsigned bits of seconds end at 2106-02-07T06:28:15Z; a later or negative value would wrap
  // in the cast.
  if (seconds < 0 || seconds > int64_t{UINT32_MAX}) return std::nullopt;
  time.seconds = static_cast<uint32_t>(seconds);
  return time;
}

void AppendListedTime(ListedTime time, std::string& out) {
  utils::AppendRfc3339Utc(out, std::chrono::sys_seconds(std::chrono::seconds(time.seconds)),
                          time.millis);
}

}  // namespace tarnwick::core
