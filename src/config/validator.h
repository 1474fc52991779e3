// Checks of a loaded Config, in a fixed order, stopping at the first rule broken.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "config/config.h"
#include "utils/error.h"

namespace tarnwick::config {

inline constexpr std::chrono::seconds kMinRefreshInterval{10};
inline constexpr int64_t kMaxListConcurrency = 64;
inline constexpr std::chrono::seconds kMinPresignExpiry{1};
inline constexpr std::chrono::seconds kMaxPresignExpiry{7 * 24 * 3600};
inline constexpr size_t kMinEventsSecretLength = 32;

// Returns the first broken rule as an error with that rule's message, or Ok. Lengths count bytes;
// nothing is trimmed. A listen address must have a port, and one written as a number must name
// 1-65535. A blank WebServer.Address (empty or white space only) is set to kDefaultAddress; any
// other address is left exactly as written. The optional settings (webserver.admin_address,
// webserver.allowed_hosts, index.list_concurrency, index.refresh_interval, links.presign_expiry)
// are checked only when set, after the address; each allowed_hosts entry must be a host name that
// utils::ParseHostName accepts, and the message names the first one that is not.
//
// Then [access] when present: users_file must be set; trusted_proxy_header and trusted_proxies
// come together (the header a valid HTTP token, not Authorization or Proxy-Authorization, each
// range one utils::IpRange accepts); each rule's path begins and ends with "/" with no empty
// folder name, appears once and lists at least one user; the users file (ReadUsersFile, relative
// to the working directory) must exist, be readable and well formed, and hold every user the
// rules name. Rules are named by their number from 1 and their path; a users file's bad line by its
// number alone. Last [events] when present: a secret of at least kMinEventsSecretLength bytes,
// never shown in the message.
Status ValidateConfig(Config& config);

// True when `region` is at least 3 bytes and begins with "ap-", "na-" or "eu-" (case matters).
bool IsValidRegion(std::string_view region);

// True when `domain` is 4 to 253 bytes and, without one leading "http://", then one leading
// "https://", then one trailing "/", contains a "." and only lower-case ASCII letters, digits, "."
// and "-".
bool IsValidDomain(std::string_view domain);

// True when the COS client can bind to `endpoint`: utils::ParseEndpointURL accepts it
// (http or https, a host, an optional port 1-65535, nothing after it but "/"; no user, password,
// path, query or fragment).
bool IsValidEndpoint(std::string_view endpoint);

}  // namespace tarnwick::config
