#include "utils/control_escape.h"

#include "utils/utf8.h"

namespace tarnwick::utils {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool plainAscii(unsigned char c) { return c >= 0x20 && c < 0x7f; }

void appendByte(std::string& out, unsigned char c) {
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 0xf];
}

// The length of the run at the front of `text` that is kept as it stands (0 when the first
// character must be escaped).
size_t keptRun(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (plainAscii(c)) {
      ++i;
      continue;
    }
    if (c < 0x80) break;
    DecodedRune rune = DecodeRune(text.substr(i));
    if (!rune.valid || (rune.rune >= 0x80 && rune.rune <= 0x9f)) break;
    i += rune.size;
  }
  return i;
}

}  // namespace

void AppendControlEscaped(std::string& out, std::string_view text) {
  while (!text.empty()) {
    const size_t run = keptRun(text);
    out.append(text.data(), run);
    text.remove_prefix(run);
    if (text.empty()) break;
    // The first character is escaped: a control byte, a C1 character (two bytes) or an invalid
    // sequence's maximal subpart, byte by byte.
    const auto c = static_cast<unsigned char>(text[0]);
    const size_t size = c < 0x80 ? 1 : DecodeRune(text).size;
    for (size_t i = 0; i < size; ++i) appendByte(out, static_cast<unsigned char>(text[i]));
    text.remove_prefix(size);
  }
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendControlEscaped(out, text);
  return out;
}

bool HasControls(std::string_view text) { return keptRun(text) != text.size(); }

}  // namespace tarnwick::utils
