// White-space trimming with one rule for the whole program: the ASCII blanks (space, \t, \n, \v,
// \f, \r) and the Unicode white space U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F and U+3000 (the ideographic space that a Chinese input method types).
//
// Thread safety: pure functions.
#pragma once

#include <string_view>

namespace tarnwick::utils {

// `text` without leading and trailing white space.
std::string_view TrimSpace(std::string_view text);

// True when `text` is empty or white space only.
inline bool IsBlank(std::string_view text) { return TrimSpace(text).empty(); }

// `text` without leading and trailing blanks and tabs: the optional white space of HTTP headers.
std::string_view TrimHeaderSpace(std::string_view text);

}  // namespace tarnwick::utils
