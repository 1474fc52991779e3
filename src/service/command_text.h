// Taking apart what external commands print: lines, white-space separated fields, decimal numbers.
//
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::service {

// `text` cut at every `sep`: "" gives one empty piece, "a\n" gives "a" and "".
std::vector<std::string> SplitString(std::string_view text, char sep);

// The runs of non-blank characters of `text` (blanks: space, \t, \n, \v, \f, \r).
std::vector<std::string_view> Fields(std::string_view text);

// `output` trimmed of surrounding white space and cut at line breaks, oldest first.
std::vector<std::string> TrimmedLines(std::string_view output);

// The whole of `text` as a decimal integer with an optional sign; nullopt when it is anything else
// or does not fit.
std::optional<int> ParseDecimal(std::string_view text);

}  // namespace tarnwick::service
