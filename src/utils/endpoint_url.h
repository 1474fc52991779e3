// The base URL of the COS XML interface ("scheme://host[:port]"): the one parser that both the
// configuration check of Endpoint and the COS client use, so that a setting accepted at load is
// exactly one the client can bind to.
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace tarnwick::utils {

struct EndpointURL {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // as written; an IPv6 literal keeps its brackets
  std::string port;    // decimal digits, 1-65535; "" when none was given

  // "host" or "host:port": the Host header, as signed.
  std::string Authority() const;
  // "scheme://host[:port]", no trailing slash.
  std::string Base() const;
};

// Parses `text`: "http" or "https" (any letter case), "://", a host, an optional ":port", and
// nothing after it but "/" characters. The host is a name or IPv4 address of ASCII letters,
// digits, "-", "." and "_", or an IPv6 literal in brackets. A user or password, a path, a query
// or a fragment is refused. Error texts never repeat a user part (it may hold a password).
Result<EndpointURL> ParseEndpointURL(std::string_view text);

}  // namespace tarnwick::utils
