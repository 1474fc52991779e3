#include "core/cos/presign.h"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <stdexcept>

#include "core/cos/signer.h"

namespace tarnwick::core {
namespace {

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using MdPtr = std::unique_ptr<EVP_MD, Deleter<EVP_MD_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;

void appendHex(std::string& out, const unsigned char* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 0x0f]);
  }
}

// One thread's signing state. A page signs every file link with the same keys, host and key time,
// so the signing key (an HMAC of the key time) is made once while those stay the same, the HMAC
// keyed with it is kept as its SHA-1 states after the inner and outer pads (RFC 2104), and the
// texts all those links share are kept too: each link then costs three short digests. The digest
// is fetched once per thread.
class ThreadSigner {
 public:
  ThreadSigner()
      : sha1_(EVP_MD_fetch(nullptr, "SHA1", nullptr)),
        work_(EVP_MD_CTX_new()),
        inner_(EVP_MD_CTX_new()),
        outer_(EVP_MD_CTX_new()) {
    if (!sha1_ || !work_ || !inner_ || !outer_) throw std::runtime_error("SHA-1 unavailable");
  }

  // Sets up signing for these values unless it already is: the signing key with its HMAC pads,
  // and the texts every link signed with them shares.
  void Prepare(std::string_view secretId, std::string_view secretKey, std::string_view host,
               int64_t start, int64_t validSeconds) {
    if (prepared_ && secretId == secret_id_ && secretKey == secret_key_ && host == host_ &&
        start == start_ && validSeconds == valid_seconds_) {
      return;
    }
    prepared_ = false;
    const std::string keyTime = KeyTime(start, start + validSeconds);
    setKey(SignKey(secretKey, keyTime));
    http_suffix_ = "\n\nhost=" + CosUrlEncode(host) + "\n";
    to_sign_ = "sha1\n" + keyTime + "\n";
    to_sign_prefix_size_ = to_sign_.size();
    query_prefix_ = "q-sign-algorithm=sha1&q-ak=" + CosUrlEncode(secretId) +
                    "&q-sign-time=" + keyTime + "&q-key-time=" + keyTime +
                    "&q-header-list=host&q-url-param-list=&q-signature=";
    secret_id_.assign(secretId);
    secret_key_.assign(secretKey);
    host_.assign(host);
    start_ = start;
    valid_seconds_ = validSeconds;
    prepared_ = true;
  }

  // The query authorising GET of "/" + `key`, signed with what Prepare set up.
  std::string Query(std::string_view key) {
    // HttpString: "get\n/<key>\n\nhost=<encoded host>\n" (no parameters, the one header host).
    http_.assign("get\n/");
    http_.append(key);
    http_.append(http_suffix_);
    to_sign_.resize(to_sign_prefix_size_);
    appendSha1Hex(to_sign_, http_);
    to_sign_.push_back('\n');
    std::string out;
    out.reserve(query_prefix_.size() + 40);
    out.append(query_prefix_);
    appendHmacHex(out, to_sign_);
    return out;
  }

 private:
  static constexpr size_t kBlock = 64;  // SHA-1 block size

  // Keys the HMAC: the SHA-1 states after the inner and outer pads. The signing key is 40 hex
  // digits, shorter than a block, so it is used as it is.
  void setKey(std::string_view signKey) {
    std::array<unsigned char, kBlock> ipad{};
    std::array<unsigned char, kBlock> opad{};
    ipad.fill(0x36);
    opad.fill(0x5c);
    for (size_t i = 0; i < signKey.size() && i < kBlock; ++i) {
      ipad[i] ^= static_cast<unsigned char>(signKey[i]);
      opad[i] ^= static_cast<unsigned char>(signKey[i]);
    }
    if (!EVP_DigestInit_ex(inner_.get(), sha1_.get(), nullptr) ||
        !EVP_DigestUpdate(inner_.get(), ipad.data(), ipad.size()) ||
        !EVP_DigestInit_ex(outer_.get(), sha1_.get(), nullptr) ||
        !EVP_DigestUpdate(outer_.get(), opad.data(), opad.size())) {
      throw std::runtime_error("HMAC-SHA1 failed");
    }
  }

  // Appends the lower-case hex SHA-1 of `message`.
  void appendSha1Hex(std::string& out, std::string_view message) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (!EVP_DigestInit_ex(work_.get(), sha1_.get(), nullptr) ||
        !EVP_DigestUpdate(work_.get(), message.data(), message.size()) ||
        !EVP_DigestFinal_ex(work_.get(), digest.data(), &size)) {
      throw std::runtime_error("SHA-1 failed");
    }
    appendHex(out, digest.data(), size);
  }

  // Appends the lower-case hex HMAC-SHA1 of `message` under the key setKey was given.
  void appendHmacHex(std::string& out, std::string_view message) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> inner{};
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int innerSize = 0;
    unsigned int size = 0;
    if (!EVP_MD_CTX_copy_ex(work_.get(), inner_.get()) ||
        !EVP_DigestUpdate(work_.get(), message.data(), message.size()) ||
        !EVP_DigestFinal_ex(work_.get(), inner.data(), &innerSize) ||
        !EVP_MD_CTX_copy_ex(work_.get(), outer_.get()) ||
        !EVP_DigestUpdate(work_.get(), inner.data(), innerSize) ||
        !EVP_DigestFinal_ex(work_.get(), digest.data(), &size)) {
      throw std::runtime_error("HMAC-SHA1 failed");
    }
    appendHex(out, digest.data(), size);
  }

  MdPtr sha1_;
  MdCtxPtr work_;
  MdCtxPtr inner_;  // SHA-1 after the inner pad of the signing key
  MdCtxPtr outer_;  // SHA-1 after the outer pad
  // The values Prepare last set up, and the texts they give.
  bool prepared_ = false;
  std::string secret_id_;
  std::string secret_key_;
  std::string host_;
  int64_t start_ = 0;
  int64_t valid_seconds_ = 0;
  std::string http_suffix_;  // "\n\nhost=<encoded host>\n"
  std::string to_sign_;      // "sha1\n<key time>\n", then the last link's digest
  size_t to_sign_prefix_size_ = 0;
  std::string query_prefix_;  // the query up to the signature's value
  std::string http_;          // the HttpString of the last link
};

ThreadSigner& threadSigner() {
  thread_local ThreadSigner signer;
  return signer;
}

}  // namespace

std::string PresignQuery(std::string_view secretId, std::string_view secretKey,
                         std::string_view host, std::string_view key, int64_t start,
                         int64_t validSeconds) {
  ThreadSigner& signer = threadSigner();
  signer.Prepare(secretId, secretKey, host, start, validSeconds);
  return signer.Query(key);
}

std::string_view HostOfURL(std::string_view url) {
  if (size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
  }
  url = url.substr(0, url.find_first_of("/?#"));
  if (size_t at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  return url;
}

}  // namespace tarnwick::core
