// Durations written in the configuration file: "90s", "15m", "6h", "7d", or sums such as "1h30m".
//
// Thread safety: pure function.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace tarnwick::config {

// The duration of `text`: one or more runs of decimal digits each followed by a unit, s
// (seconds), m (minutes), h (hours) or d (days), without blanks or signs. nullopt for any other
// text, the empty text included, and for values beyond a year.
std::optional<std::chrono::seconds> ParseDuration(std::string_view text);

}  // namespace tarnwick::config
