#include "site/html_escape.h"

#include <array>
#include <cstdint>

#include "utils/ascii.h"
#include "utils/utf8.h"

namespace tarnwick::site {
namespace {

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

enum ByteClass : uint8_t {
  kCopy,       // written as it is
  kReference,  // written as a character reference
  kControl,    // written as U+FFFD
  kNonAscii,   // start of a multi-byte sequence (or an invalid byte), validated
};

using ByteTable = std::array<uint8_t, 256>;

constexpr ByteTable makeTable(bool attribute) {
  ByteTable table{};
  for (int c = 0; c < 256; ++c) {
    if (c < 0x20 || c == 0x7F) {
      table[c] = kControl;
    } else if (c >= 0x80) {
      table[c] = kNonAscii;
    } else {
      table[c] = kCopy;
    }
  }
  for (unsigned char c : {'&', '<', '>', '"', '\''}) table[c] = kReference;
  for (unsigned char c : {'\t', '\n', '\r'}) table[c] = attribute ? kReference : kCopy;
  return table;
}

constexpr ByteTable kTextTable = makeTable(false);
constexpr ByteTable kAttributeTable = makeTable(true);

std::string_view referenceFor(unsigned char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&#34;";
    case '\'':
      return "&#39;";
    case '\t':
      return "&#9;";
    case '\n':
      return "&#10;";
    default:
      return "&#13;";  // '\r', the only other byte of class kReference
  }
}

void appendEscaped(std::string& out, std::string_view in, const ByteTable& table) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  const auto* end = p + in.size();
  const auto* run = p;  // start of the bytes not yet written
  auto flush = [&](const unsigned char* upto) {
    out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(upto - run));
  };
  while (p < end) {
    switch (table[*p]) {
      case kCopy:
        ++p;
        break;
      case kReference:
        flush(p);
        out.append(referenceFor(*p));
        run = ++p;
        break;
      case kControl:
        flush(p);
        out.append(kReplacementChar);
        run = ++p;
        break;
      default: {
        // An invalid sequence's maximal subpart becomes one U+FFFD, as browsers decode it.
        utils::DecodedRune r = utils::DecodeRune(
            std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p)));
        if (r.valid) {
          p += r.size;
        } else {
          flush(p);
          out.append(kReplacementChar);
          run = p += r.size;
        }
        break;
      }
    }
  }
  flush(p);
}

}  // namespace

void AppendHtmlText(std::string& out, std::string_view text) {
  appendEscaped(out, text, kTextTable);
}

void AppendHtmlAttribute(std::string& out, std::string_view value) {
  appendEscaped(out, value, kAttributeTable);
}

bool IsSafeURL(std::string_view url) {
  // The scheme, if any, is what precedes the first ':' that comes before any '/', '?' or '#'.
  // It is compared exactly: white space or control characters in it refuse the URL, since
  // browsers drop some of them while parsing and could then see a different scheme.
  for (size_t i = 0; i < url.size(); ++i) {
    char c = url[i];
    if (c == '/' || c == '?' || c == '#') return true;
    if (c == ':') {
      std::string_view scheme = url.substr(0, i);
      return utils::EqualsIgnoringAsciiCase(scheme, "http") ||
             utils::EqualsIgnoringAsciiCase(scheme, "https");
    }
  }
  return true;
}

std::string_view SafeURL(std::string_view url) {
  return IsSafeURL(url) ? url : kUnsafeURLReplacement;
}

void AppendSafeURLAttribute(std::string& out, std::string_view url) {
  AppendHtmlAttribute(out, SafeURL(url));
}

std::string EscapeHtmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  AppendHtmlText(out, text);
  return out;
}

std::string EscapeHtmlAttribute(std::string_view value) {
  std::string out;
  out.reserve(value.size() + value.size() / 8);
  AppendHtmlAttribute(out, value);
  return out;
}

}  // namespace tarnwick::site
