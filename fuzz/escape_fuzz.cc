// The HTML and URL escapers on arbitrary text.
//
// Checked: escaped element text and attribute values never hold a raw "<", ">", quote or
// apostrophe, every "&" starts a character reference, attribute values hold no raw tab or line
// break, and both are well-formed UTF-8; a link target that survives SafeURL has, read the way a
// browser reads it (leading blanks and controls dropped, tabs and line breaks removed), no scheme
// other than http or https; percent-encoding decodes back to its input and keeps only the kept
// bytes; a path segment's escape holds no "/"; text escaped for a terminal or log holds no control
// character, is well-formed UTF-8 and stays the same when escaped again.
#include <cctype>
#include <string>

#include "fuzz_support.h"
#include "utils/control_escape.h"
#include "utils/percent_encoding.h"
#include "utils/security.h"
#include "utils/utf8.h"
#include "site/html_escape.h"
#include "site/url_path.h"

namespace {

// "&" is followed by a reference the escaper writes: a name or "#digits", then ";".
void checkHtml(std::string_view out, bool attribute) {
  FUZZ_CHECK(tarnwick::utils::IsValidUtf8(out));
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    FUZZ_CHECK(c != '<' && c != '>' && c != '"' && c != '\'');
    if (attribute) FUZZ_CHECK(c != '\t' && c != '\n' && c != '\r');
    if (c == '&') {
      size_t semi = out.find(';', i);
      FUZZ_CHECK(semi != std::string_view::npos && semi - i <= 5);
      std::string_view ref = out.substr(i + 1, semi - i - 1);
      FUZZ_CHECK(ref == "amp" || ref == "lt" || ref == "gt" ||
                 (ref.size() >= 2 && ref[0] == '#' &&
                  ref.find_first_not_of("0123456789", 1) == std::string_view::npos));
    }
  }
}

// The scheme a browser finds in `url`, lower-cased; empty when the URL has none.
std::string browserScheme(std::string_view url) {
  std::string s;
  size_t start = 0;
  while (start < url.size() && static_cast<unsigned char>(url[start]) <= 0x20) ++start;
  for (char c : url.substr(start)) {
    if (c != '\t' && c != '\n' && c != '\r') s.push_back(c);
  }
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return "";
  for (size_t i = 1; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ':') {
      std::string scheme = s.substr(0, i);
      for (char& ch : scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return scheme;
    }
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return "";
  }
  return "";
}

bool upperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

void checkPercentRoundTrip(std::string_view text, std::string_view encoded,
                           const tarnwick::utils::KeptBytes& keep) {
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%') {
      FUZZ_CHECK(i + 2 < encoded.size() && upperHex(encoded[i + 1]) && upperHex(encoded[i + 2]));
      i += 2;
    } else {
      FUZZ_CHECK(keep(static_cast<unsigned char>(encoded[i])));
    }
  }
  auto decoded = tarnwick::utils::PercentDecode(encoded, false);
  FUZZ_CHECK(decoded.has_value());
  FUZZ_CHECK(*decoded == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnwick;
  const std::string_view text = fuzz::AsText(data, size);

  checkHtml(site::EscapeHtmlText(text), false);
  checkHtml(site::EscapeHtmlAttribute(text), true);

  std::string link;
  site::AppendSafeURLAttribute(link, text);
  checkHtml(link, true);
  const std::string_view safe = site::SafeURL(text);
  const std::string scheme = browserScheme(safe);
  FUZZ_CHECK(scheme.empty() || scheme == "http" || scheme == "https");

  static constexpr utils::KeptBytes kQueryBytes("-._~");
  checkPercentRoundTrip(text, utils::PercentEncode(text, kQueryBytes), kQueryBytes);

  const std::string segment = utils::EscapePathSegment(text);
  FUZZ_CHECK(segment.find('/') == std::string::npos);
  auto segment_back = utils::PercentDecode(segment, false);
  FUZZ_CHECK(segment_back.has_value() && *segment_back == text);

  const std::string path = site::EscapePath(text);
  FUZZ_CHECK(path.find_first_of("?# \"'<>\\") == std::string::npos);
  auto path_back = utils::PercentDecode(path, false);
  FUZZ_CHECK(path_back.has_value() && *path_back == text);

  const std::string for_log = utils::EscapeControls(text);
  FUZZ_CHECK(utils::IsValidUtf8(for_log));
  for (size_t i = 0; i < for_log.size(); ++i) {
    const auto c = static_cast<unsigned char>(for_log[i]);
    FUZZ_CHECK(c >= 0x20 && c != 0x7f);
    // C1 controls are two bytes in UTF-8: C2 80 to C2 9F.
    if (c == 0xc2 && i + 1 < for_log.size()) {
      FUZZ_CHECK(static_cast<unsigned char>(for_log[i + 1]) > 0x9f);
    }
  }
  FUZZ_CHECK(utils::EscapeControls(for_log) == for_log);
  FUZZ_CHECK(utils::HasControls(text) == (for_log != text));
  return 0;
}
