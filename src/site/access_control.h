// Who may see what on the public listener when [access] is set.
//
// Every request needs an identity: HTTP Basic credentials checked against the users file, or the
// trusted proxy header's value when the peer's address lies in trusted_proxies (from any other
// address the header is ignored: it neither identifies nor overrides credentials). An address
// that has failed too often is refused for a while whatever it sends (LoginLimiter); verified
// credentials are remembered (CredentialCache), so bcrypt runs once per user and header.
//
// Rights: a folder is hidden from a user when a rule whose path is a prefix of the folder's path
// does not name the user. So the longest rule above a folder decides who sees it, and a folder
// hidden from a user hides everything below it from them, whatever rules lower down say: no path
// through a hidden folder is ever shown. Folders under no rule are seen by every identified user.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/config.h"
#include "site/credential_cache.h"
#include "site/login_limiter.h"
#include "site/users_directory.h"
#include "site/visibility.h"
#include "utils/error.h"
#include "utils/ip_range.h"

namespace tarnwick::site {

// What identifies one request.
struct AccessRequest {
  std::string_view peer;                          // the client's address
  std::optional<std::string_view> authorization;  // the Authorization header
  std::optional<std::string_view> proxy_user;     // the trusted proxy header's value
};

struct AccessDecision {
  // kVerify: credentials not seen before, to be checked with Verify (bcrypt takes tens of
  // milliseconds: not on an I/O thread) before the request is decided again.
  enum class Kind { kAllowed, kUnauthorized, kLimited, kVerify };
  Kind kind = Kind::kUnauthorized;
  std::shared_ptr<const Visibility> rights;  // kAllowed
  std::chrono::seconds retry_after{0};       // kLimited
};

class AccessControl {
 public:
  using Clock = std::chrono::steady_clock;

  // Reads the users file of `cfg`; its errors refuse the start.
  static Result<std::unique_ptr<AccessControl>> Create(const config::AccessConfig& cfg);

  AccessDecision Check(const AccessRequest& request, Clock::time_point now);
  // Checks the Basic credentials of `header` against the users file, remembering them when they
  // hold (so that Check allows them from then on); a failure counts against `peer`.
  bool Verify(std::string_view header, std::string_view peer, Clock::time_point now);
  // The header a trusted proxy names the user in; empty when none is configured.
  const std::string& ProxyHeader() const { return proxy_header_; }
  // The rights of `user` (cached per user).
  std::shared_ptr<const Visibility> RightsOf(const std::string& user);
  size_t RememberedCredentials() { return credentials_.Size(); }

 private:
  AccessControl(const config::AccessConfig& cfg, std::unique_ptr<UsersDirectory> users,
                std::vector<utils::IpRange> proxies);

  bool trustedPeer(std::string_view peer) const;

  const std::vector<config::AccessRule> rules_;
  const std::string proxy_header_;
  const std::vector<utils::IpRange> proxies_;
  std::unique_ptr<UsersDirectory> users_;
  CredentialCache credentials_;
  LoginLimiter limiter_;

  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const Visibility>> rights_;  // guarded by mu_
};

}  // namespace tarnwick::site
