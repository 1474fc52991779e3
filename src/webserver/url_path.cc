/*
 * Escapes and normalises URL paths as text alone, without looking at a file system. CanonicalPath
 * makes the path rooted, lets CleanPath resolve dots and repeated slashes, then puts back the
 * trailing slash that CleanPath drops. EscapePath stands apart from both and only percent-encodes.
 */
#include "webserver/url_path.h"

#include <vector>

#include "utils/percent_encoding.h"

namespace tarnwick::webserver {
namespace {

// Kept in an escaped path besides letters and digits: "/" and the marks a browser leaves as they
// are.
constexpr utils::KeptBytes kKeptInPath("-._~/$&+,:;=@");

}  // namespace

std::string EscapePath(std::string_view path) { return utils::PercentEncode(path, kKeptInPath); }

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t dotdots = 0;  // leading ".." kept in an unrooted path
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." removes a real part but never a kept "..": "a/../../b" drops "a", keeps the second
      // ".." and gives "../b". In a rooted path a surplus ".." vanishes, so "/../a" gives "/a".
      if (parts.size() > dotdots) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
        ++dotdots;
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  if (rooted) out.push_back('/');
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

std::string CanonicalPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string rooted;
  if (path[0] != '/') {
    // `rooted` is declared outside this block because `path` becomes a view of it.
    rooted = "/";
    rooted.append(path);
    path = rooted;
  }
  std::string cleaned = CleanPath(path);
  if (path.back() == '/' && cleaned != "/") cleaned.push_back('/');
  return cleaned;
}

}  // namespace tarnwick::webserver
