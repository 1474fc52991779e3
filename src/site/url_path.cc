#include "site/url_path.h"

#include <vector>

#include "utils/path.h"
#include "utils/percent_encoding.h"

namespace tarnwick::site {
namespace {

// Kept in an escaped path besides letters and digits: "/" and the marks a browser leaves as they
// are.
constexpr utils::KeptBytes kKeptInPath("-._~/$&+,:;=@");

}  // namespace

std::string EscapePath(std::string_view path) { return utils::PercentEncode(path, kKeptInPath); }

std::string CanonicalPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string rooted;
  if (path[0] != '/') {
    rooted = "/";
    rooted.append(path);
    path = rooted;
  }
  std::string cleaned = utils::CleanPath(path);
  if (path.back() == '/' && cleaned != "/") cleaned.push_back('/');
  return cleaned;
}

}  // namespace tarnwick::site
