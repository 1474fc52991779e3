// UTF-8 encoding and decoding, strict: no overlong forms, no surrogates, nothing past U+10FFFF.
//
// Thread safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::utils {

inline constexpr char32_t kReplacementRune = 0xFFFD;

struct DecodedRune {
  char32_t rune;  // the character, or kReplacementRune for an invalid sequence
  size_t size;    // bytes consumed, at least 1 (for an invalid sequence: its maximal subpart,
                  // the lead byte and the continuation bytes that fitted before the fault)
  bool valid;
};

// Decodes the character at the front of `text`, which must not be empty.
DecodedRune DecodeRune(std::string_view text);

// True when all of `text` is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// Appends the encoding of `rune`, which must be a character (at most U+10FFFF, no surrogate).
void AppendRune(std::string& out, char32_t rune);

}  // namespace tarnwick::utils
