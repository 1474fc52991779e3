#include "daemon/pid_file.h"

#include <fmt/format.h>

#include <limits>

#include "utils/integer_text.h"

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
  constexpr long long kMax = std::numeric_limits<pid_t>::max();
  const auto read = utils::ReadWholeInteger<long long>(
      number, {.signs = utils::Signs::kPlusOrMinus, .min = -kMax, .max = kMax});
  using Kind = utils::IntegerRead<long long>::Kind;
  if (read.kind == Kind::kMalformed) return Error(fmt::format("无效的数字 \"{}\"", number));
  if (read.kind == Kind::kOutOfRange) return Error(fmt::format("数值超出范围 \"{}\"", number));
  if (read.value <= 0) return Error(fmt::format("无效的进程号 {}", number));
  return static_cast<pid_t>(read.value);
}

}  // namespace tarnwick::daemon
