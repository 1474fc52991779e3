#include "core/presign.h"

#include "core/signer.h"

namespace tarnwick::core {

std::string PresignQuery(std::string_view secretId, std::string_view secretKey,
                         std::string_view host, std::string_view key, int64_t start,
                         int64_t validSeconds) {
  const std::string keyTime = KeyTime(start, start + validSeconds);
  SignRequest request;
  request.method = "GET";
  request.path = "/" + std::string(key);
  request.headers.emplace_back("host", std::string(host));
  const SignatureParts parts = ComputeSignature(secretKey, keyTime, request);
  std::string out;
  out.reserve(200 + secretId.size());
  out += "q-sign-algorithm=sha1&q-ak=";
  out += CosUrlEncode(secretId);
  out += "&q-sign-time=";
  out += keyTime;
  out += "&q-key-time=";
  out += keyTime;
  out += "&q-header-list=";
  out += parts.header_list;
  out += "&q-url-param-list=";
  out += parts.url_param_list;
  out += "&q-signature=";
  out += parts.signature;
  return out;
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
