// The COS XML API request signature ("q-sign" with SHA-1).
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.h"

namespace tarnwick::core {

// COS UrlEncode: A-Z a-z 0-9 - _ . ~ stay, every other byte becomes %XX (upper-case hex).
std::string CosUrlEncode(std::string_view text);

// What a signature covers. Values are decoded text; the signer encodes them once.
struct SignRequest {
  std::string method;                                        // "GET"
  std::string path;                                          // decoded path, "/" for the bucket
  std::vector<std::pair<std::string, std::string>> params;   // query parameters
  std::vector<std::pair<std::string, std::string>> headers;  // headers chosen for signing
};

// "start;end" in Unix seconds.
std::string KeyTime(int64_t start, int64_t end);

// Lower-case hex HMAC-SHA1(secretKey, keyTime).
std::string SignKey(std::string_view secretKey, std::string_view keyTime);

// The steps of the signature, exposed for tests and for the emulator's check.
struct SignatureParts {
  std::string url_param_list;  // "k1;k2"
  std::string header_list;     // "host"
  std::string http_string;     // method \n path \n params \n headers \n
  std::string string_to_sign;  // sha1 \n keyTime \n hex(sha1(http_string)) \n
  std::string signature;       // hex HMAC-SHA1(SignKey, string_to_sign)
};
SignatureParts ComputeSignature(std::string_view secretKey, std::string_view keyTime,
                                const SignRequest& request);

// The Authorization header value:
// q-sign-algorithm=sha1&q-ak=..&q-sign-time=..&q-key-time=..&q-header-list=..&q-url-param-list=..&q-signature=..
std::string BuildAuthorization(std::string_view secretId, std::string_view secretKey,
                               std::string_view keyTime, const SignRequest& request);

// The fields of an Authorization header, as sent.
struct ParsedAuthorization {
  std::string algorithm;
  std::string secret_id;
  std::string sign_time;
  std::string key_time;
  std::string header_list;
  std::string url_param_list;
  std::string signature;
};
Result<ParsedAuthorization> ParseAuthorization(std::string_view header);

}  // namespace tarnwick::core
