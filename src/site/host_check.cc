/*
 * The constructor gathers the accepted names in parsed form, and Allows parses the Host it is
 * given the same way before comparing. When any_host_ is set, neither parsing nor names_ plays a
 * part in the answer.
 */
#include "site/host_check.h"

namespace tarnwick::site {
namespace {

constexpr std::string_view kLoopbackNames[] = {"127.0.0.1", "localhost", "[::1]"};

}  // namespace

HostCheck::HostCheck(ListenerScope scope, std::string_view configured_host,
                     const std::optional<std::vector<std::string>>& allowed_hosts) {
  // A list that is present but empty still turns this off.
  any_host_ = scope != ListenerScope::kLoopback && !allowed_hosts;
  auto add = [this](std::string_view name) {
    if (auto parsed = utils::ParseHostName(name); parsed.ok()) names_.push_back(*parsed);
  };
  if (scope != ListenerScope::kPublic) {
    for (std::string_view name : kLoopbackNames) add(name);
  }
  if (!configured_host.empty()) {
    // The address's own port is not required: a proxy in front may forward another one.
    if (configured_host.find(':') != std::string_view::npos) {
      // A colon here marks an IPv6 literal, since the value carries no port; "::1" becomes
      // "[::1]", as in kLoopbackNames.
      add("[" + std::string(configured_host) + "]");
    } else {
      add(configured_host);
    }
  }
  if (allowed_hosts) {
    for (const std::string& entry : *allowed_hosts) add(entry);
  }
}

bool HostCheck::Allows(std::string_view host) const {
  if (any_host_) return true;
  auto parsed = utils::ParseHostName(host);
  if (!parsed.ok()) return false;
  for (const utils::HostName& name : names_) {
    if (name.host == parsed->host && (!name.port || name.port == parsed->port)) return true;
  }
  return false;
}

}  // namespace tarnwick::site
