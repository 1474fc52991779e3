// The service's last-modified text as a number, where the number gives the text back exactly.
//
// The service writes times as "2024-05-01T08:30:00.000Z". A tree keeps such a text as seconds since
// 1970 (4 bytes instead of 24) and writes it back on demand; any other text (other fractions, time
// zones, years outside 1970-2105) is kept as it came.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::core {

struct ListedTime {
  uint32_t seconds = 0;  // since 1970-01-01T00:00:00Z
  bool millis = true;    // written with ".000" before the "Z"
};

// The number for `text` when AppendListedTime gives back exactly `text`: the form
// "YYYY-MM-DDTHH:MM:SS.000Z" or "YYYY-MM-DDTHH:MM:SSZ" with a real date and time in range.
std::optional<ListedTime> CompactListedTime(std::string_view text);

// Appends the text of `time` to `out`.
void AppendListedTime(ListedTime time, std::string& out);

}  // namespace tarnwick::core
