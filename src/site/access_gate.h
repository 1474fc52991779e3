// The gate of the public listener under [access]: what AccessControl decides for a request, as
// the site answers it. A request without a valid identity gets 401 with a Basic challenge and a
// short page that names nothing of the bucket; an address refused for failing too often gets 429.
//
// Thread safety: as AccessControl's.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "site/access_control.h"
#include "site/request.h"
#include "site/routing.h"
#include "site/visibility.h"

namespace tarnwick::site {

inline constexpr const char* kBasicChallenge = "Basic realm=\"Tarnwick\", charset=\"UTF-8\"";
// The header a visitor's Basic credentials come in.
inline constexpr std::string_view kAuthorizationHeader = "Authorization";

struct GateOutcome {
  std::optional<Reply> refusal;  // set: answer this, nothing else
  bool verify = false;           // set: check the credentials off the I/O thread, then ask again
  std::shared_ptr<const Visibility> rights;  // otherwise: what the visitor may see
};

// What identifies `request` to `access`: its client's address, its Authorization header, and the
// value of the trusted proxy header (AccessControl::ProxyHeader) when it is sent exactly once.
// The views point into `request`.
AccessRequest AccessRequestOf(const AccessControl& access, const Request& request);

GateOutcome PassGate(AccessControl& access, const AccessRequest& request,
                     AccessControl::Clock::time_point now);

Reply UnauthorizedReply();
Reply TooManyAttemptsReply(std::chrono::seconds retryAfter);

}  // namespace tarnwick::site
