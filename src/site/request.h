// One request of the public listener as the site reads it: what the transport hands over, with no
// sockets.
#pragma once

#include <optional>
#include <string>

#include "site/revalidation.h"

namespace tarnwick::site {

// One request as the site reads it.
struct Request {
  std::string method;
  std::string target;               // as sent: origin form, or an absolute URL
  std::optional<std::string> host;  // the Host header; absent: none was sent
  std::string accept;               // the Accept header, empty when absent
  std::string accept_encoding;      // the Accept-Encoding header, empty when absent
  Preconditions preconditions;
  std::optional<std::string> origin;  // the Origin header
  std::string sec_fetch_site;         // the Sec-Fetch-Site header
  std::string content_type;
  std::string body;
  // Who asks, read by the access rules (see access_control.h) when [access] is set: the client's
  // address, the Authorization header, and the value of the trusted proxy header (ProxyHeader).
  std::string peer;
  std::optional<std::string> authorization;
  std::optional<std::string> proxy_user;
  // The signature headers of POST /events (X-Tarnwick-Timestamp, X-Tarnwick-Signature).
  std::optional<std::string> events_timestamp;
  std::optional<std::string> events_signature;
};

}  // namespace tarnwick::site
