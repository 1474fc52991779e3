#include "utils/security.h"

#include <fmt/format.h>

#include <cstdint>

#include "utils/logger.h"

namespace tarnwick::utils {
namespace {

// Decodes one UTF-8 sequence at the front of `s`; invalid bytes decode as themselves (>= 128)
// and consume one byte, so they never count as control characters.
uint32_t nextRune(std::string_view& s) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(0);
  size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                                : (lead >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || len > s.size()) {
    s.remove_prefix(1);
    return 0xFFFD;
  }
  uint32_t rune = len == 1 ? lead : lead & (0x7F >> len);
  for (size_t i = 1; i < len; ++i) {
    if ((byte(i) & 0xC0) != 0x80) {
      s.remove_prefix(1);
      return 0xFFFD;
    }
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  // An overlong form is invalid, so it cannot smuggle in a control character.
  static constexpr uint32_t kMinRune[] = {0, 0, 0x80, 0x800, 0x10000};
  if (rune < kMinRune[len]) {
    s.remove_prefix(1);
    return 0xFFFD;
  }
  s.remove_prefix(len);
  return rune;
}

bool unreserved(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':
    case '$': case '&': case '+': case ':': case '=': case '@':
      return true;
    default:
      return false;
  }
}

std::string_view trimOneSlash(std::string_view s) {
  if (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

bool IsValidKey(std::string_view key) {
  if (key.empty()) return false;
  if (key.find("..") != std::string_view::npos) return false;
  if (key.front() == '/') return false;
  if (key.find('\\') != std::string_view::npos) return false;
  for (std::string_view rest = key; !rest.empty();) {
    uint32_t rune = nextRune(rest);
    if (rune < 32 || rune == 127) return false;
  }
  return true;
}

void AppendEscapedPathSegment(std::string& out, std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : segment) {
    auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

std::string EscapePathSegment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  AppendEscapedPathSegment(out, segment);
  return out;
}

std::string DefaultBucketEndpoint(std::string_view bucket, std::string_view region) {
  return fmt::format("https://{}.cos.{}.myqcloud.com", bucket, region);
}

std::string GetFileURL(std::string_view key, std::string_view bucket, std::string_view region,
                       std::string_view customDomain, std::string_view endpoint) {
  if (!IsValidKey(key)) {
    PlainLog("警告: 检测到可疑的文件路径: {}", key);
    return kInvalidPathURL;
  }
  std::string url;
  if (!customDomain.empty()) {
    url = trimOneSlash(customDomain);
  } else if (!endpoint.empty()) {
    url = trimOneSlash(endpoint);
  } else {
    url = DefaultBucketEndpoint(bucket, region);
  }
  url.push_back('/');
  AppendEscapedPathSegment(url, key);
  return url;
}

}  // namespace tarnwick::utils
