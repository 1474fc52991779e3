#include "core/cos/presign.h"

#include <string>

#include "core/cos/signer.h"
#include "utils/digest.h"

namespace tarnwick::core {
namespace {

// One thread's signing state. A page signs every file link with the same keys, host and key time,
// so the signing key (an HMAC of the key time) is made once while those stay the same and keys the
// thread's hasher, and the texts all those links share are kept too: each link then costs three
// short digests.
class ThreadSigner {
 public:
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
    sha1_.SetHmacKey(SignKey(secretKey, keyTime));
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
    utils::AppendHex(to_sign_, sha1_.Digest(http_));
    to_sign_.push_back('\n');
    std::string out;
    out.reserve(query_prefix_.size() + 40);
    out.append(query_prefix_);
    utils::AppendHex(out, sha1_.Hmac(to_sign_));
    return out;
  }

 private:
  utils::Sha1Hasher sha1_;  // its HMAC keyed with the signing key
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
