// Credentials already verified, so that bcrypt's cost is paid once per user and header, not per
// request. Entries are keyed by the SHA-256 of the Authorization header (the header itself is not
// kept), hold the user it names, and belong to one reading of the users file: a new reading
// (another generation) drops them all. Bounded: past kMaxEntries the oldest entry goes.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "utils/digest.h"

namespace tarnwick::site {

class CredentialCache {
 public:
  static constexpr size_t kMaxEntries = 4096;

  // The user `header` was verified for in users-file generation `generation`.
  std::optional<std::string> Find(std::string_view header, uint64_t generation);
  void Remember(std::string_view header, uint64_t generation, std::string user);
  size_t Size();

 private:
  using Digest = utils::Sha256Digest;
  struct DigestHash {
    size_t operator()(const Digest& d) const;
  };
  static Digest digestOf(std::string_view header);
  // Drops every entry when `generation` is newer than theirs; false when it is older (mu_ held).
  bool moveTo(uint64_t generation);

  std::mutex mu_;
  uint64_t generation_ = 0;                                    // guarded by mu_
  std::unordered_map<Digest, std::string, DigestHash> users_;  // guarded by mu_
  std::deque<Digest> order_;                                   // oldest first; guarded by mu_
};

}  // namespace tarnwick::site
