// Passwords checked against the bcrypt hashes of the users file ("$2y$", "$2b$", "$2a$"), through
// libxcrypt. A check costs what the hash's cost asks for (about 50-100 ms at cost 10): callers
// remember the outcome (see CredentialCache) rather than check again per request.
//
// Thread safety: safe from any thread (each call hashes into its own work area).
#pragma once

#include <string_view>

namespace tarnwick::site {

// Whether `password` hashes to `hash`. A hash that is not bcrypt, or that libxcrypt cannot read,
// admits no password. The hashes are compared in constant time.
bool PasswordMatches(std::string_view password, std::string_view hash);

}  // namespace tarnwick::site
