/*
 * Keeps verified users in a map keyed by header digest, with a queue of the same digests in
 * insertion order for eviction. Find and Remember hash before taking the lock, then pass through
 * moveTo, which empties both containers on a newer generation and turns older callers away.
 */
#include "site/credential_cache.h"

#include <cstring>

#include "utils/digest.h"

namespace tarnwick::site {

size_t CredentialCache::DigestHash::operator()(const Digest& d) const {
  size_t h;  // a SHA-256 is as good a hash as any of its parts
  std::memcpy(&h, d.data(), sizeof h);
  return h;
}

CredentialCache::Digest CredentialCache::digestOf(std::string_view header) {
  return utils::Sha256(header);
}

bool CredentialCache::moveTo(uint64_t generation) {
  if (generation < generation_) return false;  // verified against a reading since replaced
  if (generation > generation_) {
    generation_ = generation;
    users_.clear();
    order_.clear();
  }
  return true;
}

std::optional<std::string> CredentialCache::Find(std::string_view header, uint64_t generation) {
  const Digest d = digestOf(header);
  std::lock_guard lock(mu_);
  if (!moveTo(generation)) return std::nullopt;
  auto it = users_.find(d);
  if (it == users_.end()) return std::nullopt;
  return it->second;
}

void CredentialCache::Remember(std::string_view header, uint64_t generation, std::string user) {
  const Digest d = digestOf(header);
  std::lock_guard lock(mu_);
  if (!moveTo(generation)) return;
  // Two threads may verify the same header at once; queueing its digest twice would put order_ out
  // of step with users_.
  if (!users_.emplace(d, std::move(user)).second) return;
  order_.push_back(d);
  if (order_.size() > kMaxEntries) {
    users_.erase(order_.front());
    order_.pop_front();
  }
}

size_t CredentialCache::Size() {
  std::lock_guard lock(mu_);
  return users_.size();
}

}  // namespace tarnwick::site
