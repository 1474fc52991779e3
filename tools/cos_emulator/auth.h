// The signature check of listing requests: the emulator recomputes the COS request signature.
//
// Thread safety: pure function.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cos_emulator/query.h"

namespace tarnwick::cos_emulator {

struct Credentials {
  std::string secret_id;
  std::string secret_key;
};

// Why a request is refused: a COS error code and message (status 403).
struct AuthFailure {
  std::string code;
  std::string message;
};

// Checks the Authorization header (nullptr when absent) of a request with the decoded `path`,
// its decoded query parameters (all of them are signed) and its headers (`headers`: lower-case
// names, values as sent; the ones named by q-header-list are signed). Rules:
//   missing, malformed or wrong signature, or a named header absent -> SignatureDoesNotMatch
//   unknown q-ak                                                     -> InvalidAccessKeyId
//   q-key-time ended before `now`                                    -> AccessDenied
std::optional<AuthFailure> CheckAuthorization(const Credentials& credentials,
                                              const std::string* authorization,
                                              std::string_view method, std::string_view path,
                                              const Params& params, const Params& headers,
                                              int64_t now);

}  // namespace tarnwick::cos_emulator
