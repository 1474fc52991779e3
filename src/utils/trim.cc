/*
 * Trims by narrowing a view, so results point into the caller's text and must not outlive it.
 * TrimSpace removes whole decoded characters, first from the front and then from the back.
 */
#include "utils/trim.h"

#include "utils/utf8.h"

namespace tarnwick::utils {
namespace {

bool isSpaceRune(char32_t r) {
  switch (r) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // U+200B, the zero-width space, lies just past this range and is kept.
      return r >= 0x2000 && r <= 0x200A;
  }
}

// The length of the white-space character that starts `s`, or 0.
size_t spaceAt(std::string_view s) {
  if (s.empty()) return 0;
  DecodedRune r = DecodeRune(s);
  return r.valid && isSpaceRune(r.rune) ? r.size : 0;
}

// The length of the white-space character that ends `s`, or 0.
size_t spaceBefore(std::string_view s) {
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    // The decoded length must fill the whole tail: for " a", n = 2 finds a one-byte space and is
    // rejected, which keeps the letter. U+3000 matches at n = 3.
    if (spaceAt(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

}  // namespace

std::string_view TrimSpace(std::string_view text) {
  while (size_t n = spaceAt(text)) text.remove_prefix(n);
  while (size_t n = spaceBefore(text)) text.remove_suffix(n);
  return text;
}

std::string_view TrimHeaderSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace tarnwick::utils
