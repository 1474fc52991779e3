/*
 * Turns the configuration into file links. The constructor does the work shared by all rows,
 * parsing the lifetime and finding the signing host, so that FileURL only builds a URL and, with a
 * lifetime set, appends the signed query. CacheKey joins the configuration values behind those
 * links.
 */
#include "site/link_context.h"

#include <initializer_list>
#include <string_view>

#include "config/duration.h"
#include "core/cos/presign.h"
#include "site/page_key.h"
#include "utils/security.h"

namespace tarnwick::site {

std::optional<std::chrono::seconds> PresignExpiry(const config::Config& cfg) {
  // A custom domain wins: with one set, the configured lifetime is not even parsed.
  if (!cfg.CustomDomain.empty() || cfg.Links.PresignExpiry.empty()) return std::nullopt;
  return config::ParseDuration(cfg.Links.PresignExpiry);
}

LinkContext::LinkContext(const config::Config& cfg, std::chrono::system_clock::time_point signedAt)
    : cfg_(cfg),
      presign_(PresignExpiry(cfg)),
      signed_at_(std::chrono::floor<std::chrono::seconds>(signedAt)) {
  // Without a lifetime the host stays empty, and FileURL returns before it would use it.
  if (presign_) {
    sign_host_ = core::HostOfURL(
        cfg.Endpoint.empty() ? utils::DefaultBucketEndpoint(cfg.Bucket, cfg.Region) : cfg.Endpoint);
  }
}

LinkContext::LinkContext(const config::Config& cfg)
    : LinkContext(cfg, std::chrono::system_clock::now()) {}

std::string LinkContext::FileURL(const core::FileDetails& file) const {
  std::string url =
      utils::GetFileURL(file.Key, cfg_.Bucket, cfg_.Region, cfg_.CustomDomain, cfg_.Endpoint);
  // The marker for a refused key must leave unchanged, without a query string.
  if (!presign_ || url == utils::kInvalidPathURL) return url;
  url += '?';
  url += core::PresignQuery(cfg_.SecretId, cfg_.SecretKey, sign_host_, file.Key,
                            signed_at_.time_since_epoch().count(), presign_->count());
  return url;
}

// The signing time is not in the key, so copies from SignedFrom share it.
std::string LinkContext::CacheKey() const {
  using Parts = std::initializer_list<std::string_view>;
  std::string key;
  for (std::string_view part :
       Parts{"links", cfg_.Bucket, cfg_.Region, cfg_.CustomDomain, cfg_.Endpoint}) {
    AppendKeyPart(key, part);
  }
  // Which links and secret id the page shows are part of what it depends on.
  if (presign_) {
    for (std::string_view part : Parts{"presign", cfg_.Links.PresignExpiry, cfg_.SecretId}) {
      AppendKeyPart(key, part);
    }
  }
  return key;
}

}  // namespace tarnwick::site
