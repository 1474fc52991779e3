// Splitting a listen address "host:port" (":port" for every interface, "[v6]:port").
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "utils/error.h"

namespace tarnwick::webserver {

struct HostPort {
  std::string host;  // "" for every interface; IPv6 literals without brackets
  std::string port;  // a number or a service name; "" lets the system choose
};

// Splits `address`; errors read "address <address>: missing port in address", "... too many
// colons in address" or "... missing ']' in address".
Result<HostPort> SplitHostPort(std::string_view address);

}  // namespace tarnwick::webserver
