/*
 * Computes digests and HMACs through OpenSSL, throwing when a step fails or yields a length other
 * than the result array's. The one-shot functions go through two templates that take the algorithm
 * as a parameter, and the hex forms encode their results. Sha1Hasher instead keeps its OpenSSL
 * objects between calls: SetHmacKey prepares two keyed states, and Hmac copies each into a scratch
 * context, so one key serves many messages. Digest uses the same scratch context and leaves the
 * keyed states alone.
 */
#include "utils/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace tarnwick::utils {
namespace {

// Out must be as long as the digest of `md`: OpenSSL writes the digest into it before `size` is
// compared.
template <typename Out>
Out digestOf(const EVP_MD* md, std::string_view data, const char* what) {
  Out out{};
  unsigned int size = 0;
  if (!EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr) || size != out.size()) {
    throw std::runtime_error(what);
  }
  return out;
}

template <typename Out>
Out hmacOf(const EVP_MD* md, std::string_view key, std::string_view message, const char* what) {
  Out out{};
  unsigned int size = 0;
  if (!HMAC(md, key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(),
            &size) ||
      size != out.size()) {
    throw std::runtime_error(what);
  }
  return out;
}

// The free function is a template argument, so the deleter holds no state and one definition
// serves both EVP_MD and EVP_MD_CTX.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};

}  // namespace

Sha1Digest Sha1(std::string_view data) {
  return digestOf<Sha1Digest>(EVP_sha1(), data, "SHA-1 failed");
}

Sha256Digest Sha256(std::string_view data) {
  return digestOf<Sha256Digest>(EVP_sha256(), data, "SHA-256 failed");
}

Sha1Digest HmacSha1(std::string_view key, std::string_view message) {
  return hmacOf<Sha1Digest>(EVP_sha1(), key, message, "HMAC-SHA1 failed");
}

Sha256Digest HmacSha256(std::string_view key, std::string_view message) {
  return hmacOf<Sha256Digest>(EVP_sha256(), key, message, "HMAC-SHA256 failed");
}

void AppendHex(std::string& out, std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const size_t at = out.size();
  // Grows the string once and then fills it by index, after whatever `out` already held; the byte
  // 0x4f becomes '4' then 'f'.
  out.resize(at + 2 * bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[at + 2 * i] = kDigits[bytes[i] >> 4];
    out[at + 2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
}

std::string Hex(std::span<const unsigned char> bytes) {
  std::string out;
  AppendHex(out, bytes);
  return out;
}

std::string Sha1Hex(std::string_view data) { return Hex(Sha1(data)); }

std::string HmacSha1Hex(std::string_view key, std::string_view message) {
  return Hex(HmacSha1(key, message));
}

std::string HmacSha256Hex(std::string_view key, std::string_view message) {
  return Hex(HmacSha256(key, message));
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  // The lengths are compared first because CRYPTO_memcmp reads a.size() bytes from both sides;
  // unlike memcmp, it does not stop at the first difference.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// `work` is overwritten by each computation, while `inner` and `outer` change only in SetHmacKey.
struct Sha1Hasher::State {
  std::unique_ptr<EVP_MD, Deleter<EVP_MD_free>> sha1{EVP_MD_fetch(nullptr, "SHA1", nullptr)};
  std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>> work{EVP_MD_CTX_new()};
  std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>> inner{EVP_MD_CTX_new()};  // after ipad
  std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>> outer{EVP_MD_CTX_new()};  // after opad

  // The digest of what `from` has taken in followed by `data`, worked out in `work`.
  Sha1Digest finish(const EVP_MD_CTX* from, std::string_view data) {
    Sha1Digest out{};
    unsigned int size = 0;
    // Works on a copy because finalizing ends a context; finalizing `from` itself would use up the
    // keyed state after one message.
    if (!EVP_MD_CTX_copy_ex(work.get(), from) ||
        !EVP_DigestUpdate(work.get(), data.data(), data.size()) ||
        !EVP_DigestFinal_ex(work.get(), out.data(), &size) || size != out.size()) {
      throw std::runtime_error("HMAC-SHA1 failed");
    }
    return out;
  }
};

Sha1Hasher::Sha1Hasher() : state_(std::make_unique<State>()) {
  if (!state_->sha1 || !state_->work || !state_->inner || !state_->outer) {
    throw std::runtime_error("SHA-1 unavailable");
  }
  // Without this, `inner` and `outer` would hold no started digest and an Hmac before the first
  // SetHmacKey would fail.
  SetHmacKey("");
}

// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
Sha1Hasher::~Sha1Hasher() = default;

Sha1Digest Sha1Hasher::Digest(std::string_view data) {
  Sha1Digest out{};
  unsigned int size = 0;
  if (!EVP_DigestInit_ex(state_->work.get(), state_->sha1.get(), nullptr) ||
      !EVP_DigestUpdate(state_->work.get(), data.data(), data.size()) ||
      !EVP_DigestFinal_ex(state_->work.get(), out.data(), &size) || size != out.size()) {
    throw std::runtime_error("SHA-1 failed");
  }
  return out;
}

void Sha1Hasher::SetHmacKey(std::string_view key) {
  static constexpr size_t kBlock = 64;  // SHA-1's block
  // Declared outside the branch because `key` may be made to point into it and is read further
  // down.
  Sha1Digest hashed;
  // A 64-byte key is used as it is; a 65-byte key is replaced by its 20-byte digest.
  if (key.size() > kBlock) {
    hashed = Digest(key);
    key = std::string_view(reinterpret_cast<const char*>(hashed.data()), hashed.size());
  }
  std::array<unsigned char, kBlock> ipad;
  std::array<unsigned char, kBlock> opad;
  ipad.fill(0x36);
  opad.fill(0x5c);
  // Positions past the end of the key keep the plain pad byte, which equals padding the key with
  // zeros to 64 bytes, since 0 ^ 0x36 is 0x36.
  for (size_t i = 0; i < key.size(); ++i) {
    ipad[i] ^= static_cast<unsigned char>(key[i]);
    opad[i] ^= static_cast<unsigned char>(key[i]);
  }
  if (!EVP_DigestInit_ex(state_->inner.get(), state_->sha1.get(), nullptr) ||
      !EVP_DigestUpdate(state_->inner.get(), ipad.data(), ipad.size()) ||
      !EVP_DigestInit_ex(state_->outer.get(), state_->sha1.get(), nullptr) ||
      !EVP_DigestUpdate(state_->outer.get(), opad.data(), opad.size())) {
    throw std::runtime_error("HMAC-SHA1 failed");
  }
}

Sha1Digest Sha1Hasher::Hmac(std::string_view message) {
  const Sha1Digest inner = state_->finish(state_->inner.get(), message);
  return state_->finish(
      state_->outer.get(),
      std::string_view(reinterpret_cast<const char*>(inner.data()), inner.size()));
}

}  // namespace tarnwick::utils
