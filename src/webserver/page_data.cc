/*
 * Turns path segments and an index node into the text a directory page shows. listEntries drives
 * the rows: it escapes the parent path once, extends it for each sub-directory, and passes each
 * file through fileURL, the size formatter and formatTime. fileURL reads the clock only when
 * PresignExpiry says the link is to be signed. No state is kept between calls.
 */
#include "webserver/page_data.h"

#include <optional>

#include "config/duration.h"
#include "core/presign.h"
#include "utils/format.h"
#include "utils/security.h"
#include "utils/time_text.h"

namespace tarnwick::webserver {

std::string buildPathURL(std::span<const std::string> segments) {
  std::string url;
  appendPathURL(url, segments);
  return url;
}

void appendPathURL(std::string& out, std::span<const std::string> segments) {
  out.push_back('/');
  for (const std::string& segment : segments) {
    utils::AppendEscapedPathSegment(out, segment);
    out.push_back('/');
  }
}

std::vector<breadcrumb> buildBreadcrumbs(std::span<const std::string> segments) {
  std::vector<breadcrumb> crumbs;
  crumbs.reserve(segments.size() + 1);
  crumbs.push_back({std::string(kRootTitle), "/"});
  for (size_t i = 0; i < segments.size(); ++i) {
    // Each crumb rebuilds its prefix from the start: for {"a", "b"} the links after the root are
    // "/a/" and "/a/b/".
    crumbs.push_back({segments[i], buildPathURL(segments.first(i + 1))});
  }
  return crumbs;
}

std::string buildTitle(std::span<const std::string> segments) {
  return segments.empty() ? std::string(kRootTitle) : segments.back();
}

std::string ensureTrailingSlash(std::string_view p) {
  std::string out(p);
  // The empty test comes first because back() on an empty string is undefined.
  if (out.empty() || out.back() != '/') out.push_back('/');
  return out;
}

std::string fileURL(const core::FileDetails& file, const config::Config& cfg) {
  std::string url =
      utils::GetFileURL(file.Key, cfg.Bucket, cfg.Region, cfg.CustomDomain, cfg.Endpoint);
  const auto expiry = PresignExpiry(cfg);
  // The invalid-path marker is no address, so it is returned without a query even when signing is
  // on.
  if (!expiry || url == utils::kInvalidPathURL) return url;
  // A custom domain is ruled out by now, since PresignExpiry gives nullopt for one. The signature
  // therefore names the endpoint's host, or the bucket's default host when no endpoint is set.
  const std::string base =
      cfg.Endpoint.empty() ? utils::DefaultBucketEndpoint(cfg.Bucket, cfg.Region) : cfg.Endpoint;
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  url += '?';
  url += core::PresignQuery(cfg.SecretId, cfg.SecretKey, core::HostOfURL(base), file.Key, now,
                            expiry->count());
  return url;
}

std::optional<std::chrono::seconds> PresignExpiry(const config::Config& cfg) {
  if (!cfg.CustomDomain.empty() || cfg.Links.PresignExpiry.empty()) return std::nullopt;
  return config::ParseDuration(cfg.Links.PresignExpiry);
}

// The view returned points into either `buf` or `value`, so both must outlive it.
std::string_view formatTimeInto(std::string_view value, TimeBuffer& buf) {
  const auto instant = utils::ParseRfc3339(value);
  if (!instant) return value;
  const auto local = utils::ToLocal(*instant);
  if (!local) return value;
  return utils::FormatDateTime(*local, buf);
}

std::string formatTime(std::string_view value) {
  TimeBuffer buf;
  // Copied into a string because the view may point into buf, which ends with this call.
  return std::string(formatTimeInto(value, buf));
}

entryLists listEntries(std::span<const std::string> base, const core::IndexNode& node,
                       const config::Config& cfg) {
  entryLists lists;
  const std::string baseURL = buildPathURL(base);
  lists.Directories.reserve(node.DirectoryCount());
  for (size_t i = 0; i < node.DirectoryCount(); ++i) {
    core::IndexNode dir = node.Directory(i);
    // Starts from the parent path already escaped, so only the new name is added: "/a/" and "b"
    // give "/a/b/".
    dirEntry entry{std::string(dir.Name()), baseURL};
    utils::AppendEscapedPathSegment(entry.URL, dir.Name());
    entry.URL.push_back('/');
    lists.Directories.push_back(std::move(entry));
  }
  lists.Files.reserve(node.FileCount());
  for (size_t i = 0; i < node.FileCount(); ++i) {
    core::FileDetails file = node.File(i);
    lists.Files.push_back({std::string(node.FileName(i)), fileURL(file, cfg),
                           utils::FormatSize(file.Size), formatTime(file.LastModified)});
  }
  return lists;
}

}  // namespace tarnwick::webserver
