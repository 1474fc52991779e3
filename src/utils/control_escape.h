// Escaping of text from outside (object keys, answers of the COS endpoint) before it reaches a
// terminal or a log file, so that it can neither forge a log line nor send terminal commands.
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::utils {

// Appends `text` with every C0 control character (U+0000-U+001F, line breaks and tab included),
// DEL (U+007F), every C1 control character (U+0080-U+009F) and every byte of an invalid UTF-8
// sequence written as `\xNN` (lower-case hex, one per byte); everything else, well-formed UTF-8
// such as Chinese text included, is kept as it is. A text without such bytes is copied unchanged,
// so escaping twice is the same as escaping once.
void AppendControlEscaped(std::string& out, std::string_view text);
std::string EscapeControls(std::string_view text);

// True when EscapeControls would change `text`.
bool HasControls(std::string_view text);

}  // namespace tarnwick::utils
