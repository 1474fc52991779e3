#include "config/duration.h"

#include <cstdint>

#include "utils/integer_text.h"

namespace tarnwick::config {
namespace {

constexpr int64_t kMaxSeconds = 366LL * 24 * 3600;

}  // namespace

std::optional<std::chrono::seconds> ParseDuration(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t total = 0;
  size_t i = 0;
  while (i < text.size()) {
    const auto number = utils::ReadInteger<int64_t>(
        text.substr(i), {.signs = utils::Signs::kNone, .min = 0, .max = kMaxSeconds});
    if (!number.ok()) return std::nullopt;
    i += number.length;
    if (i == text.size()) return std::nullopt;  // a number needs a unit
    const int64_t value = number.value;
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
