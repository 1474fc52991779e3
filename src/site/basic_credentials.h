// HTTP Basic credentials: the user name and password of an Authorization header.
//
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::site {

struct BasicCredentials {
  std::string user;
  std::string password;
};

// The credentials of `header` ("Basic <base64 of user:password>", the scheme in any case);
// nullopt for another scheme, text that is not base64, or no ":" in what it decodes to.
std::optional<BasicCredentials> ParseBasicAuthorization(std::string_view header);

}  // namespace tarnwick::site
