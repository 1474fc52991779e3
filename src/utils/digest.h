// Message digests and their keyed form: SHA-1 and SHA-256 (FIPS 180-4), HMAC over them
// (RFC 2104), their lower-case hex text, and the constant-time comparison a signature check needs.
// The one home of these in the program: everything else asks here, never OpenSSL.
//
// OpenSSL fails these steps only when memory runs out; that is thrown as std::runtime_error, as an
// allocation failure would be.
//
// Thread safety: the functions keep no state and may be called from any thread. A Sha1Hasher
// belongs to one thread at a time.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick::utils {

using Sha1Digest = std::array<unsigned char, 20>;
using Sha256Digest = std::array<unsigned char, 32>;

Sha1Digest Sha1(std::string_view data);
Sha256Digest Sha256(std::string_view data);

// HMAC of `message` under `key`; a key longer than the digest's block is hashed first.
Sha1Digest HmacSha1(std::string_view key, std::string_view message);
Sha256Digest HmacSha256(std::string_view key, std::string_view message);

// Lower-case hex of `bytes`, two digits a byte.
std::string Hex(std::span<const unsigned char> bytes);
void AppendHex(std::string& out, std::span<const unsigned char> bytes);

// The hex text of the digests above, as signatures carry them.
std::string Sha1Hex(std::string_view data);
std::string HmacSha1Hex(std::string_view key, std::string_view message);
std::string HmacSha256Hex(std::string_view key, std::string_view message);

// Whether `a` and `b` hold the same bytes, in a time that depends on their length alone, so that
// an attacker who guesses a signature byte by byte learns nothing from how long the check took.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// SHA-1 and HMAC-SHA1 of many short messages: the algorithm is looked up and the digest state made
// once, and the HMAC key is kept as the SHA-1 states after its inner and outer pads (RFC 2104), so
// that each HMAC costs the two digests of its message and no more.
class Sha1Hasher {
 public:
  Sha1Hasher();
  ~Sha1Hasher();
  Sha1Hasher(const Sha1Hasher&) = delete;
  Sha1Hasher& operator=(const Sha1Hasher&) = delete;

  Sha1Digest Digest(std::string_view data);

  // Keys Hmac; until the first call, Hmac uses the empty key.
  void SetHmacKey(std::string_view key);
  Sha1Digest Hmac(std::string_view message);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tarnwick::utils
