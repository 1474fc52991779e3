/*
 * Adds up number-and-unit pairs from left to right in whole seconds, so 1h30m gives 3600 + 1800 =
 * 5400; units may repeat and come in any order.
 */
#include "config/duration.h"

#include <cstdint>

namespace tarnwick::config {
namespace {

constexpr int64_t kMaxSeconds = 366LL * 24 * 3600;

}  // namespace

std::optional<std::chrono::seconds> ParseDuration(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t total = 0;
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    int64_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + (text[i] - '0');
      // Checking after each digit, before the unit is applied, keeps int64_t from overflowing: a
      // term is at most 31622400 * 86400 when total is checked.
      if (value > kMaxSeconds) return std::nullopt;
      ++i;
    }
    if (i == start || i == text.size()) return std::nullopt;  // a unit needs a number and v.v.
    int64_t unit = 0;
    switch (text[i]) {
      case 's':
        unit = 1;
        break;
      case 'm':
        unit = 60;
        break;
      case 'h':
        unit = 3600;
        break;
      case 'd':
        unit = 24 * 3600;
        break;
      default:
        return std::nullopt;
    }
    ++i;
    total += value * unit;
    if (total > kMaxSeconds) return std::nullopt;
  }
  return std::chrono::seconds(total);
}

}  // namespace tarnwick::config
