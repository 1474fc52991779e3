/*
 * Splits an address purely as text: nothing is resolved, and the port is not checked to be a
 * number. A leading '[' selects the bracketed form, where the colon must follow the ']'; otherwise
 * the last colon divides host from port.
 */
#include "webserver/listen_address.h"

#include <fmt/format.h>

namespace tarnwick::webserver {
namespace {

Error addressError(std::string_view address, std::string_view why) {
  return Error(fmt::format("address {}: {}", address, why));
}

}  // namespace

Result<HostPort> SplitHostPort(std::string_view address) {
  HostPort hp;
  size_t colon;
  if (!address.empty() && address[0] == '[') {
    size_t close = address.find(']');
    if (close == std::string_view::npos) return addressError(address, "missing ']' in address");
    if (close + 1 == address.size()) return addressError(address, "missing port in address");
    // `[::1]8080` is reported as a missing port, `[::1]8080:9` as too many colons.
    if (address[close + 1] != ':') {
      return addressError(address, address.find(':', close + 1) == std::string_view::npos
                                       ? "missing port in address"
                                       : "too many colons in address");
    }
    // For `[::1]:80` close is 4, so three characters from index 1 give `::1`.
    hp.host = std::string(address.substr(1, close - 1));
    colon = close + 1;
  } else {
    colon = address.rfind(':');
    if (colon == std::string_view::npos) return addressError(address, "missing port in address");
    std::string_view host = address.substr(0, colon);
    // A second colon means an IPv6 literal without brackets, such as `::1:80`, whose port would be
    // ambiguous.
    if (host.find(':') != std::string_view::npos) {
      return addressError(address, "too many colons in address");
    }
    if (host.find_first_of("[]") != std::string_view::npos) {
      return addressError(address, "unexpected '[' or ']' in address");
    }
    hp.host = std::string(host);
  }
  hp.port = std::string(address.substr(colon + 1));
  if (hp.port.find_first_of("[]") != std::string::npos) {
    return addressError(address, "unexpected '[' or ']' in address");
  }
  return hp;
}

}  // namespace tarnwick::webserver
