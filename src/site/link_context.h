// What the rows of one answer depend on, made once per request: the bucket's address parts, the
// pre-signing lifetime (parsed once), the moment links are signed from, the part of the page
// cache key these values make, and what of the tree the visitor may see (Shown: a row that is not
// shown gets no link).
//
// Thread safety: immutable once made; reads the configuration it was made from, which must outlive
// it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "config/config.h"
#include "core/index/types.h"
#include "site/visibility.h"

namespace tarnwick::site {

class LinkContext {
 public:
  // Links of `cfg` signed from `signedAt` (whole seconds are kept).
  LinkContext(const config::Config& cfg, std::chrono::system_clock::time_point signedAt);
  // Links of `cfg` signed from now. Deliberately implicit: a configuration stands for its links
  // wherever the signing time is of no interest (tests, benchmarks).
  LinkContext(const config::Config& cfg);  // NOLINT(google-explicit-constructor)

  // The link of a file row: the object's URL (GetFileURL of its key with the configured bucket,
  // region, custom domain and endpoint), pre-signed for Presign() from SignedAt() when that is
  // set (the secret id appears in it, the secret key never); "#invalid-path" for a refused key.
  std::string FileURL(const core::FileDetails& file) const;

  // How long file links are signed for: set when [links] presign_expiry is set and no custom
  // domain is (a custom domain serves its own links); nullopt means plain links.
  const std::optional<std::chrono::seconds>& Presign() const { return presign_; }
  std::chrono::sys_seconds SignedAt() const { return signed_at_; }
  // Every configuration value the links show, as a part of a page's cache key.
  std::string CacheKey() const;
  const config::Config& Config() const { return cfg_; }
  // The same links signed from `signedAt` instead (nothing is parsed again).
  LinkContext SignedFrom(std::chrono::system_clock::time_point signedAt) const {
    LinkContext copy = *this;
    copy.signed_at_ = std::chrono::floor<std::chrono::seconds>(signedAt);
    return copy;
  }
  // What of the tree the answer shows: everything unless ShowingOnly set less.
  const TreeVisibility& Shown() const { return shown_ ? *shown_ : SeesEverything(); }
  LinkContext ShowingOnly(std::shared_ptr<const TreeVisibility> shown) const {
    LinkContext copy = *this;
    copy.shown_ = std::move(shown);
    return copy;
  }

 private:
  const config::Config& cfg_;
  std::optional<std::chrono::seconds> presign_;
  std::chrono::sys_seconds signed_at_;
  std::string sign_host_;                        // the host pre-signed links are signed for
  std::shared_ptr<const TreeVisibility> shown_;  // null: everything
};

// The pre-signing lifetime `cfg` asks for (see LinkContext::Presign).
std::optional<std::chrono::seconds> PresignExpiry(const config::Config& cfg);

}  // namespace tarnwick::site
