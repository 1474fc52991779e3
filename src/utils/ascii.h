// ASCII letter case: comparisons and lower-casing that leave every other byte (UTF-8 included)
// exactly as it is, whatever the locale.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::utils {

constexpr char ToLowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

inline std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToLowerAscii(c);
  return out;
}

constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace tarnwick::utils
