// Contextual HTML escaping for the directory page: element text, attribute values and URL
// attributes.
//
// Every function writes well-formed UTF-8 whatever it is given: an invalid UTF-8 sequence and a
// control character that would be a parse error in HTML (bytes below 0x20 other than tab, line
// feed and carriage return, and 0x7F) are written as U+FFFD. Other characters, right-to-left
// marks included, are kept as text.
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::site {

// The link target that replaces a URL with a refused scheme.
inline constexpr std::string_view kUnsafeURLReplacement = "#";

// Appends `text` for use as element content: & < > " ' become character references.
void AppendHtmlText(std::string& out, std::string_view text);

// Appends `value` for use inside a quoted attribute value: like AppendHtmlText, and tab, line feed
// and carriage return become character references so that the value reads back unchanged.
void AppendHtmlAttribute(std::string& out, std::string_view value);

// True for a URL that may stand in a link target: an http: or https: URL (scheme compared
// case-insensitively) or a relative URL, i.e. one without a ':' before its first '/', '?' or '#'.
// Any other scheme (javascript:, data:, vbscript:, ...) is refused, and so is a scheme with
// white space or control characters in or before it.
bool IsSafeURL(std::string_view url);

// `url` when IsSafeURL, otherwise "#".
std::string_view SafeURL(std::string_view url);

// Appends SafeURL(url) escaped as an attribute value.
void AppendSafeURLAttribute(std::string& out, std::string_view url);

// Convenience forms returning a new string.
std::string EscapeHtmlText(std::string_view text);
std::string EscapeHtmlAttribute(std::string_view value);

}  // namespace tarnwick::site
