// Percent-decoding of URL paths, query strings and form bodies.
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::utils {

// Decodes %XX escapes; with `plus_is_space` (query and form text) "+" becomes a blank. Returns
// nullopt when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_space);

// As PercentDecode, but a "%" not followed by two hexadecimal digits is kept as it stands, the
// way a lenient server reads what it is sent.
std::string PercentDecodeLenient(std::string_view text, bool plus_is_space);

}  // namespace tarnwick::utils
