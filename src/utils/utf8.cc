/*
 * Decodes and encodes UTF-8 one character at a time. DecodeRune holds the validity rules, and
 * IsValidUtf8 just walks the text with it. AppendRune is the reverse and leaves checking its
 * argument to the caller.
 */
#include "utils/utf8.h"

namespace tarnwick::utils {

DecodedRune DecodeRune(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  size_t len;
  char32_t rune;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2, rune = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3, rune = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4, rune = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;  // no overlong forms
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {kReplacementRune, 1, false};  // a continuation byte or a lead byte never valid
  }
  for (size_t i = 1; i < len; ++i) {
    // Text cut off mid-character: the size covers just the bytes present.
    if (i >= text.size()) return {kReplacementRune, i, false};
    const unsigned char b = byte(i);
    // The offending byte is not counted, so the caller decodes it afresh as a possible lead.
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) return {kReplacementRune, i, false};
    // Each continuation byte adds six bits: E4 B8 AD goes 0x4, 0x138, 0x4E2D.
    rune = (rune << 6) | (b & 0x3F);
  }
  return {rune, len, true};
}

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    DecodedRune r = DecodeRune(text);
    if (!r.valid) return false;
    // The size is at least 1, so the loop ends; empty text counts as valid.
    text.remove_prefix(r.size);
  }
  return true;
}

void AppendRune(std::string& out, char32_t rune) {
  auto put = [&](uint32_t byte) { out.push_back(static_cast<char>(byte)); };
  if (rune < 0x80) {
    put(rune);
  } else if (rune < 0x800) {
    put(0xC0 | (rune >> 6));
    put(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    put(0xE0 | (rune >> 12));
    put(0x80 | ((rune >> 6) & 0x3F));
    put(0x80 | (rune & 0x3F));
  } else {
    put(0xF0 | (rune >> 18));
    put(0x80 | ((rune >> 12) & 0x3F));
    put(0x80 | ((rune >> 6) & 0x3F));
    put(0x80 | (rune & 0x3F));
  }
}

}  // namespace tarnwick::utils
