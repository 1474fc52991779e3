/*
 * Converts a process id to decimal text and back. Parsing trims the text, takes off one sign,
 * insists on digits, converts, and checks the range before it refuses zero and negative numbers.
 */
#include "daemon/pid_file.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>

namespace tarnwick::daemon {
namespace {

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimAsciiSpace(std::string_view text) {
  while (!text.empty() && isAsciiSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isAsciiSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string FormatPid(pid_t pid) { return fmt::format("{}", pid); }

Result<pid_t> ParsePid(std::string_view text) {
  const std::string_view number = trimAsciiSpace(text);
  std::string_view digits = number;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Without this check "+-5" would get through: the "+" is taken off, from_chars reads "-5"
  // itself, and negative stays false.
  bool all_digits = !digits.empty();
  for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
  if (!all_digits) return Error(fmt::format("无效的数字 \"{}\"", number));

  long long value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The range comes before the sign, so with a 32-bit pid_t "-99999999999" is reported as out of
  // range, not as an invalid id.
  if (ec != std::errc() || end != digits.data() + digits.size() ||
      value > std::numeric_limits<pid_t>::max()) {
    return Error(fmt::format("数值超出范围 \"{}\"", number));
  }
  if (negative || value == 0) return Error(fmt::format("无效的进程号 {}", number));
  return static_cast<pid_t>(value);
}

}  // namespace tarnwick::daemon
