// Which Host names the public listener answers to, against DNS rebinding: a page of another site
// can make its own name resolve to this machine and then read this server from the visitor's
// browser, but its requests still name that site in their Host header. Answering only the names
// this server is known by keeps such pages out.
//
// The names of a server: the loopback names ("127.0.0.1", "localhost", "[::1]") when it listens on
// loopback (a listener on every interface does too), the host of its configured address, and each
// [webserver] allowed_hosts entry. A name written without a port matches any port, one with a port
// only a Host naming that port. Names compare as utils::ParseHostName writes them: letter case and
// one trailing dot do not matter, IPv6 literals compare by address.
//
// Thread safety: immutable once made; Allows may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/host_name.h"

namespace tarnwick::site {

// Where the public listener is bound.
enum class ListenerScope {
  kLoopback,  // a loopback address: only this machine reaches it
  kWildcard,  // every interface (0.0.0.0, ::), loopback included
  kPublic,    // one address other than loopback
};

// The plain-text answer (status 421) to a request naming a host this server is not known by; it
// says nothing of the bucket.
inline constexpr std::string_view kMisdirectedText = "421 主机名未被允许";

class HostCheck {
 public:
  // `configured_host`: the host of [webserver] address as SplitHostPort gives it (an IPv6 literal
  // without brackets; "" for every interface). `allowed_hosts`: the setting, nullopt when absent.
  // Entries ParseHostName refuses (the configuration check refuses them first) match nothing.
  HostCheck(ListenerScope scope, std::string_view configured_host,
            const std::optional<std::vector<std::string>>& allowed_hosts);

  // True when a request whose Host header reads `host` is answered. A malformed value (empty
  // included) is refused unless AllowsAnyHost. A request without a Host header (HTTP/1.0) is the
  // caller's to let through: no browser sends one.
  bool Allows(std::string_view host) const;

  // True for a listener on every interface or on a public address without allowed_hosts: every
  // Host passes, as there is no list of the names its clients use.
  bool AllowsAnyHost() const { return any_host_; }

 private:
  bool any_host_ = false;
  std::vector<utils::HostName> names_;  // a name without a port matches every port
};

}  // namespace tarnwick::site
