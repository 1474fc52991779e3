/*
 * Decides whether a request is allowed, refused, made to wait or sent to password checking, and
 * works out which folders a user may not see. Check does the quick part and answers kVerify for
 * credentials it does not know. The caller then runs Verify, which stores good credentials in
 * credentials_, where the next Check finds them. Both share limiter_ and the users file's
 * generation.
 */
#include "site/access_control.h"

#include <algorithm>

#include "site/basic_credentials.h"
#include "site/password_check.h"
#include "utils/trim.h"

namespace tarnwick::site {
namespace {

// Rights of distinct users kept; past it (names a proxy sends are not bounded by the users file)
// they are worked out per request.
constexpr size_t kMaxRememberedRights = 4096;

}  // namespace

Result<std::unique_ptr<AccessControl>> AccessControl::Create(const config::AccessConfig& cfg) {
  std::vector<utils::IpRange> proxies;
  for (const std::string& text : cfg.TrustedProxies) {
    auto range = utils::IpRange::Parse(text);
    if (!range.ok()) return range.error();
    proxies.push_back(*range);
  }
  auto users = UsersDirectory::Open(cfg.UsersFile);
  if (!users.ok()) return users.error();
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<AccessControl>(
      new AccessControl(cfg, std::move(*users), std::move(proxies)));
}

AccessControl::AccessControl(const config::AccessConfig& cfg, std::unique_ptr<UsersDirectory> users,
                             std::vector<utils::IpRange> proxies)
    : rules_(cfg.Rules),
      proxy_header_(cfg.TrustedProxyHeader),
      proxies_(std::move(proxies)),
      users_(std::move(users)) {}

bool AccessControl::trustedPeer(std::string_view peer) const {
  return std::any_of(proxies_.begin(), proxies_.end(),
                     [&](const utils::IpRange& range) { return range.Contains(peer); });
}

bool AccessControl::Verify(std::string_view header, std::string_view peer, Clock::time_point now) {
  // Holding one reading for the whole check keeps the compared hash and the remembered generation
  // together, even if the users file is reread meanwhile.
  const std::shared_ptr<const UsersDirectory::Reading> reading = users_->Current();
  // Another request with the same header may have been verified since Check, which spares a second
  // bcrypt run.
  if (credentials_.Find(header, reading->generation)) return true;
  std::optional<BasicCredentials> credentials = ParseBasicAuthorization(header);
  bool verified = false;
  if (credentials) {
    auto it = reading->hashes.find(credentials->user);
    if (it != reading->hashes.end()) {
      verified = PasswordMatches(credentials->password, it->second);
    } else if (!reading->hashes.empty()) {
      // An unknown name costs what a known one does, so timing tells no names apart.
      PasswordMatches(credentials->password, reading->hashes.begin()->second);
    }
  }
  if (verified) {
    credentials_.Remember(header, reading->generation, credentials->user);
  } else {
    limiter_.Failed(peer, now);
  }
  return verified;
}

AccessDecision AccessControl::Check(const AccessRequest& request, Clock::time_point now) {
  AccessDecision decision;
  if (auto wait = limiter_.Blocked(request.peer, now)) {
    decision.kind = AccessDecision::Kind::kLimited;
    decision.retry_after = *wait;
    return decision;
  }
  std::optional<std::string> user;
  if (request.proxy_user && !proxy_header_.empty() && trustedPeer(request.peer)) {
    // The proxy's name is not looked up in the users file. A blank one identifies nobody, and the
    // request falls back to its Authorization header.
    const std::string_view named = utils::TrimSpace(*request.proxy_user);
    if (!named.empty()) user = std::string(named);
  }
  if (!user && request.authorization) {
    // Recheck comes before Current, so the lookup uses the generation that holds after it.
    users_->Recheck(now);
    user = credentials_.Find(*request.authorization, users_->Current()->generation);
    if (!user) {
      if (!ParseBasicAuthorization(*request.authorization)) {
        // A malformed header counts as a failed login here, without a trip through Verify. The
        // decision keeps its default, kUnauthorized.
        limiter_.Failed(request.peer, now);
        return decision;
      }
      decision.kind = AccessDecision::Kind::kVerify;
      return decision;
    }
  }
  // Sending no credentials is refused but not counted as a failure, as browsers usually ask that
  // way first.
  if (!user) return decision;
  decision.kind = AccessDecision::Kind::kAllowed;
  decision.rights = RightsOf(*user);
  return decision;
}

// Collects the path of each rule that does not name the user. With /a for ann and /b for bob, ann
// gets {/b} and a user named in no rule gets both. The list is built outside the lock, so two
// threads may build it at once. That is harmless: rules_ is const, the results are equal and
// emplace keeps the first.
std::shared_ptr<const Visibility> AccessControl::RightsOf(const std::string& user) {
  {
    std::lock_guard lock(mu_);
    if (auto it = rights_.find(user); it != rights_.end()) return it->second;
  }
  std::vector<std::string> hidden;
  for (const config::AccessRule& rule : rules_) {
    if (std::find(rule.Users.begin(), rule.Users.end(), user) == rule.Users.end()) {
      hidden.push_back(rule.Path);
    }
  }
  auto rights = std::make_shared<const Visibility>(std::move(hidden));
  std::lock_guard lock(mu_);
  if (rights_.size() < kMaxRememberedRights) rights_.emplace(user, rights);
  return rights;
}

}  // namespace tarnwick::site
