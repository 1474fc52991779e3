/*
 * Tracks failed logins per address in a map, with a list keeping the addresses in the order they
 * were first watched. Each map entry holds its list position, so both are removed together under
 * the one mutex.
 */
#include "site/login_limiter.h"

namespace tarnwick::site {

std::optional<std::chrono::seconds> LoginLimiter::Blocked(std::string_view address,
                                                          Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = watched_.find(std::string(address));
  if (it == watched_.end() || !it->second.blocked_until) return std::nullopt;
  if (now >= *it->second.blocked_until) {
    ages_.erase(it->second.age);
    watched_.erase(it);
    return std::nullopt;
  }
  // Whole seconds, rounded up: a client waiting that long is no longer refused.
  return std::chrono::ceil<std::chrono::seconds>(*it->second.blocked_until - now);
}

void LoginLimiter::Failed(std::string_view address, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto [it, added] = watched_.try_emplace(std::string(address));
  Watch& watch = it->second;
  if (added) {
    // The new address is not in the list yet, so the front is an older one; erasing it leaves
    // `watch` valid.
    if (watched_.size() > kMaxAddresses) {
      watched_.erase(ages_.front());
      ages_.pop_front();
    }
    watch.age = ages_.insert(ages_.end(), it->first);
  }
  // Failures during a block neither count nor extend it.
  if (watch.blocked_until && now < *watch.blocked_until) return;
  watch.blocked_until.reset();
  // A failure exactly 60 seconds old is dropped, one of 59 seconds still counts.
  while (!watch.failures.empty() && now - watch.failures.front() >= kWindow) {
    watch.failures.pop_front();
  }
  watch.failures.push_back(now);
  if (watch.failures.size() >= kMaxFailures) {
    watch.blocked_until = now + kBlock;
    watch.failures.clear();
  }
}

}  // namespace tarnwick::site
