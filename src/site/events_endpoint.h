// POST /events: signed hints that keys of the bucket changed (a notifier such as contrib/scf sends
// them), on the public listener when [events] is set.
//
// A post carries X-Tarnwick-Timestamp (Unix seconds) and X-Tarnwick-Signature
// ("sha256=" + lower-case hex of HMAC-SHA256(secret, timestamp + "." + body)), and a JSON body
// {"keys": [...]} of 1 to 1,000 object keys as stored. Answers: 202 {"accepted": N} once the keys
// are queued; 401 for a missing or wrong signature, or a timestamp more than 300 s away from this
// server's clock (the signature is checked first, in constant time, so nothing of the body is
// read for an unsigned post); 400 for a malformed body, or an empty or too long key list. The
// transport answers 413 to a body past 1 MiB.
//
// Thread safety: pure functions of their arguments.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "site/request.h"
#include "site/routing.h"

namespace tarnwick::site {

inline constexpr const char* kEventsPath = "/events";
inline constexpr std::chrono::seconds kEventsClockSkew{300};
inline constexpr size_t kMaxEventKeys = 1000;

struct EventsPost {
  std::optional<std::string> timestamp;  // X-Tarnwick-Timestamp
  std::optional<std::string> signature;  // X-Tarnwick-Signature
  std::string body;
};

// The post of `request`: its signature headers and body.
EventsPost EventsPostOf(const Request& request);

// Why a post is refused, as /metrics counts it.
enum class EventsRefusal { kNone, kSignature, kBody };

struct EventsCheck {
  EventsRefusal refusal = EventsRefusal::kNone;
  std::optional<Reply> reply;     // set when refused
  std::vector<std::string> keys;  // otherwise: the keys hinted, as sent
};

// Checks `post` against `secret` at `now`.
EventsCheck CheckEventsPost(const EventsPost& post, std::string_view secret,
                            std::chrono::system_clock::time_point now);

// The 202 answer once `accepted` keys are queued.
Reply EventsAcceptedReply(size_t accepted);

}  // namespace tarnwick::site
