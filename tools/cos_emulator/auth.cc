/*
 * Rebuilds the signature a client should have sent and compares it with the one it did send.
 * CheckAuthorization parses the header, settles the key id and the expiry, then signs the request
 * again with the stored secret and the key time the client stated. Nothing is kept between calls,
 * and an empty optional means the request is accepted.
 */
#include "cos_emulator/auth.h"

#include <charconv>

#include "core/cos/signer.h"

namespace tarnwick::cos_emulator {
namespace {

AuthFailure signatureMismatch() {
  return {"SignatureDoesNotMatch", "The Signature you specified is invalid."};
}

// The end of a "start;end" key time, or nullopt when malformed.
std::optional<int64_t> keyTimeEnd(std::string_view key_time) {
  size_t semi = key_time.find(';');
  if (semi == std::string_view::npos) return std::nullopt;
  int64_t start = 0;
  int64_t end = 0;
  std::string_view a = key_time.substr(0, semi);
  std::string_view b = key_time.substr(semi + 1);
  auto ra = std::from_chars(a.data(), a.data() + a.size(), start);
  auto rb = std::from_chars(b.data(), b.data() + b.size(), end);
  // from_chars stops at the first character it cannot use, so the end pointers are checked as
  // well: "100;200" gives 200, while "100;200;300" leaves ";300" unread and is refused, as is
  // "200;100".
  if (ra.ec != std::errc() || ra.ptr != a.data() + a.size() || rb.ec != std::errc() ||
      rb.ptr != b.data() + b.size() || start > end) {
    return std::nullopt;
  }
  return end;
}

}  // namespace

std::optional<AuthFailure> CheckAuthorization(const Credentials& credentials,
                                              const std::string* authorization,
                                              std::string_view method, std::string_view path,
                                              const Params& params, const Params& headers,
                                              int64_t now) {
  if (authorization == nullptr) return signatureMismatch();
  auto parsed = core::ParseAuthorization(*authorization);
  if (!parsed.ok() || parsed->algorithm != "sha1") return signatureMismatch();
  if (parsed->secret_id != credentials.secret_id) {
    return AuthFailure{"InvalidAccessKeyId",
                       "The Access Key Id you provided does not exist in our records."};
  }
  auto end = keyTimeEnd(parsed->key_time);
  if (!end) return signatureMismatch();
  // An end equal to now still passes.
  if (*end < now) return AuthFailure{"AccessDenied", "Request has expired"};

  core::SignRequest request;
  request.method = std::string(method);
  request.path = std::string(path);
  request.params = params;
  // Copies in the headers the client named, in its order. For "host;range" the loop takes host,
  // then range, and stops once the list is empty.
  std::string_view list = parsed->header_list;
  while (!list.empty()) {
    size_t semi = list.find(';');
    std::string_view name = list.substr(0, semi);
    list = semi == std::string_view::npos ? std::string_view() : list.substr(semi + 1);
    const std::string* value = FindParam(headers, name);
    if (value == nullptr) return signatureMismatch();
    request.headers.emplace_back(std::string(name), *value);
  }
  auto parts = core::ComputeSignature(credentials.secret_key, parsed->key_time, request);
  if (parts.signature != parsed->signature || parts.header_list != parsed->header_list) {
    return signatureMismatch();
  }
  return std::nullopt;
}

}  // namespace tarnwick::cos_emulator
