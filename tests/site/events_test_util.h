// Shared helpers of the tests of POST /events: the secret, and posts signed with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "site/events_endpoint.h"
#include "utils/digest.h"

namespace tarnwick::site::testing_support {

inline constexpr const char* kSecret = "0123456789abcdef0123456789abcdef-events";

inline int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A post of `body` signed at `at` with `secret`.
inline EventsPost signedPost(std::string body, int64_t at = unixNow(),
                             std::string secret = kSecret) {
  const std::string ts = std::to_string(at);
  return {ts, "sha256=" + utils::HmacSha256Hex(secret, ts + "." + body), std::move(body)};
}

}  // namespace tarnwick::site::testing_support
