/*
 * Builds escaped folder links and display times for the pages; a folder link ends with a slash so
 * that the next segment can be appended directly.
 */
#include "site/page_data.h"

#include <optional>

#include "utils/security.h"
#include "utils/time_text.h"

namespace tarnwick::site {

void AppendFolderLink(std::string& url, std::string_view name) {
  utils::AppendEscapedPathSegment(url, name);
  url.push_back('/');
}

void appendPathURL(std::string& out, std::span<const std::string> segments) {
  out.push_back('/');
  for (const std::string& segment : segments) AppendFolderLink(out, segment);
}

std::string ensureTrailingSlash(std::string_view p) {
  std::string out(p);
  if (out.empty() || out.back() != '/') out.push_back('/');
  return out;
}

// The result views either value or buf, so both must outlive it.
std::string_view formatTimeInto(std::string_view value, TimeBuffer& buf) {
  const auto instant = utils::ParseRfc3339(value);
  if (!instant) return value;
  const auto local = utils::ToLocal(*instant);
  if (!local) return value;
  return utils::FormatDateTime(*local, buf);
}

std::string formatTime(std::string_view value) {
  TimeBuffer buf;
  // Copied into a string because buf ends with this call.
  return std::string(formatTimeInto(value, buf));
}

}  // namespace tarnwick::site
