/*
 * Turns byte counts and listen addresses into display text and drops empty strings from lists. The
 * functions share no state and do not call one another.
 */
#include "utils/format.h"

#include <fmt/format.h>

#include "utils/trim.h"

namespace tarnwick::utils {
namespace {

constexpr std::string_view kDefaultWebAddress = "127.0.0.1:8888";
constexpr char kUnits[] = {'K', 'M', 'G', 'T', 'P', 'E'};

}  // namespace

std::string FormatSize(int64_t bytes) {
  if (bytes < SizeUnit) return fmt::format("{} B", bytes);
  // The unit changes only when the integer quotient reaches 1024.
  int64_t divisor = SizeUnit;
  int exponent = 0;
  // 1536 leaves quotient 1, so the loop is skipped and "1.5 KB" results; 1048575 leaves 1023 and
  // prints "1024.0 KB", not "1.0 MB".
  for (int64_t n = bytes / SizeUnit; n >= SizeUnit; n /= SizeUnit) {
    divisor *= SizeUnit;
    ++exponent;
  }
  if (exponent > 5) exponent = 5;
  return fmt::format("{:.1f} {}B", static_cast<double>(bytes) / static_cast<double>(divisor),
                     kUnits[exponent]);
}

std::string FormatWebAddress(std::string_view address) {
  std::string result(TrimSpace(address));
  if (result.empty()) result = kDefaultWebAddress;
  // The default set above guarantees that front() has a character to read.
  if (result.front() == ':') {
    result.insert(0, "127.0.0.1");
  } else if (result.starts_with("0.0.0.0")) {
    result.replace(0, 7, "127.0.0.1");
  }
  if (result.starts_with("http://") || result.starts_with("https://")) return result;
  return "http://" + result;
}

std::vector<std::string> FilterEmptyStrings(const std::vector<std::string>& parts) {
  std::vector<std::string> out;
  for (const std::string& part : parts) {
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

}  // namespace tarnwick::utils
