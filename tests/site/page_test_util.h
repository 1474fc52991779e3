// Shared helpers of the page and HTML escaping tests: reading markup as text, an independent
// UTF-8 check, and the configuration the page tests render with.
#pragma once

#include <gtest/gtest.h>
#include <iconv.h>

#include <regex>
#include <string>

#include "config/config.h"

namespace tarnwick::site::testing_support {

// `html` with every tag removed (entities are left as written).
inline std::string StripTags(const std::string& html) {
  static const std::regex kTag("<[^>]*>");
  return std::regex_replace(html, kTag, "");
}

// The text between the first `open` and the next `close` after it; "" when either is missing.
inline std::string Between(const std::string& s, const std::string& open,
                           const std::string& close) {
  size_t start = s.find(open);
  if (start == std::string::npos) return {};
  start += open.size();
  size_t end = s.find(close, start);
  return end == std::string::npos ? std::string() : s.substr(start, end - start);
}

// True when glibc's converter (an independent decoder) accepts `s` as UTF-8.
inline bool IsValidUtf8(const std::string& s) {
  iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) ADD_FAILURE() << "iconv_open failed";
  std::string in = s;
  std::string out(in.size() * 4 + 4, '\0');
  char* inp = in.data();
  char* outp = out.data();
  size_t inLeft = in.size(), outLeft = out.size();
  size_t rc = iconv(cd, &inp, &inLeft, &outp, &outLeft);
  iconv_close(cd);
  return rc != static_cast<size_t>(-1) && inLeft == 0;
}

// A bucket with a custom domain, so file links are plain https URLs.
inline config::Config TestConfig() {
  config::Config cfg;
  cfg.Bucket = "files-1250000000";
  cfg.Region = "ap-guangzhou";
  cfg.CustomDomain = "https://cdn.example.com";
  return cfg;
}

}  // namespace tarnwick::site::testing_support
