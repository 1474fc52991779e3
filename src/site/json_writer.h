// The small JSON writer of the JSON listing: string literals and integers appended to a buffer.
//
// Strings are written as valid UTF-8 whatever they are given: every invalid UTF-8 sequence becomes
// U+FFFD, quote and backslash are escaped, control characters below U+0020 are written as \n, \t,
// \r, \b, \f or \u00XX. Nothing else is escaped.
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::site {

// Appends `text` as a JSON string literal, quotes included.
void AppendJsonString(std::string& out, std::string_view text);

// Appends `value` as a JSON number.
void AppendJsonInteger(std::string& out, int64_t value);

}  // namespace tarnwick::site
