/*
 * Appends JSON literals to the caller's buffer, taking ASCII bytes one at a time through the
 * escape switch and copying or replacing whole sequences from 0x80 up.
 */
#include "site/json_writer.h"

#include <fmt/format.h>

#include "utils/utf8.h"

namespace tarnwick::site {

void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    // Where char is signed, bytes from 0x80 up would be negative and miss the UTF-8 branch without
    // this cast.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      utils::DecodedRune rune = utils::DecodeRune(text.substr(i));
      if (rune.valid) {
        out.append(text.substr(i, rune.size));
      } else {
        out.append(kReplacement);
      }
      // Invalid input also advances by the decoder's size, so the loop needs that size to be at
      // least 1.
      i += rune.size;
      continue;
    }
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      default:
        if (c < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
}

void AppendJsonInteger(std::string& out, int64_t value) {
  fmt::format_to(std::back_inserter(out), "{}", value);
}

}  // namespace tarnwick::site
