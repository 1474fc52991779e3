// URL path helpers for the web server: percent-decoding, escaping, lexical cleaning.
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "utils/path.h"
#include "utils/percent_encoding.h"

namespace tarnwick::site {

// Strict decoding: a "%" not followed by two hexadecimal digits makes the text invalid.
using utils::PercentDecode;

// Escapes a decoded path for a Location header or link: ASCII letters, digits, "-._~", "/" and
// "$&+,:;=@" stay, every other byte (blanks, controls, "%", "?", "#", "\", non-ASCII) becomes %XX.
std::string EscapePath(std::string_view path);

// Lexical path cleaning (see utils/path.h): "" becomes ".", a rooted path that reduces to nothing
// becomes "/", the trailing slash is dropped.
using utils::CleanPath;

// The canonical form of a request path: rooted ("/" added when missing, "" -> "/"), cleaned, and
// ending in "/" when `path` did (except the root, which is just "/").
std::string CanonicalPath(std::string_view path);

}  // namespace tarnwick::site
