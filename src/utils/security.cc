/*
 * Turns an object key into a public link, or refuses it. GetFileURL checks the key first, then
 * picks a base address and appends the escaped key after a slash. The whole key counts as one
 * segment, so a key a/b.txt ends up as a%2Fb.txt.
 */
#include "utils/security.h"

#include <fmt/format.h>

#include <cstdint>

#include "utils/logger.h"
#include "utils/percent_encoding.h"
#include "utils/utf8.h"

namespace tarnwick::utils {
namespace {

// Kept in object URLs besides letters and digits: the unreserved marks and the sub-delimiters
// that object storage leaves readable in a key.
constexpr KeptBytes kKeptInKey("-._~$&+:=@");

// GetFileURL adds its own slash, so the bases host and host/ both give host/key, while host//
// keeps one slash and gives host//key.
std::string_view trimOneSlash(std::string_view s) {
  if (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

bool IsValidKey(std::string_view key) {
  if (key.empty()) return false;
  // The two dots match anywhere, not just as a whole path component, so a..b is refused like ../b.
  if (key.find("..") != std::string_view::npos) return false;
  if (key.front() == '/') return false;
  if (key.find('\\') != std::string_view::npos) return false;
  // Invalid bytes never count as control characters: they decode as U+FFFD.
  for (std::string_view rest = key; !rest.empty();) {
    DecodedRune r = DecodeRune(rest);
    if (r.rune < 32 || r.rune == 127) return false;
    rest.remove_prefix(r.size);
  }
  return true;
}

void AppendEscapedPathSegment(std::string& out, std::string_view segment) {
  AppendPercentEncoded(out, segment, kKeptInKey);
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
    // The result is a plain string either way, so a caller that must tell a refusal apart compares
    // with this constant.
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
