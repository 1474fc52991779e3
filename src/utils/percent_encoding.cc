/*
 * Escapes bytes as %XX and reverses it. Both decoders run one shared loop and differ only in how
 * it treats a malformed escape; the encoder asks the caller's byte set what stays literal.
 */
#include "utils/percent_encoding.h"

namespace tarnwick::utils {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes into `out`; on a malformed escape returns false (strict) or keeps it (lenient).
bool decode(std::string_view text, bool plus_is_space, bool strict, std::string& out) {
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // The second digit is read only when the first is valid, which already implies that both lie
      // inside the text.
      const int hi = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
      const int lo = hi >= 0 ? hexValue(text[i + 2]) : -1;
      if (lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Skips the two digits; continuing here also keeps a decoded "%2B" a plus even when
        // plus_is_space is set.
        i += 2;
        continue;
      }
      if (strict) return false;
    }
    // A lenient "%" is copied alone and scanning resumes right after it, so "%%41" gives "%A".
    out.push_back(c == '+' && plus_is_space ? ' ' : c);
  }
  return true;
}

}  // namespace

void AppendPercentEncoded(std::string& out, std::string_view text, const KeptBytes& keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    // Unsigned, so that bytes from 0x80 up give table indexes 0 to 15: 0xE4 splits into 14 and 4,
    // written "%E4".
    const auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

std::string PercentEncode(std::string_view text, const KeptBytes& keep) {
  std::string out;
  out.reserve(text.size());
  AppendPercentEncoded(out, text, keep);
  return out;
}

std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_space) {
  std::string out;
  if (!decode(text, plus_is_space, /*strict=*/true, out)) return std::nullopt;
  return out;
}

std::string PercentDecodeLenient(std::string_view text, bool plus_is_space) {
  std::string out;
  decode(text, plus_is_space, /*strict=*/false, out);
  return out;
}

}  // namespace tarnwick::utils
