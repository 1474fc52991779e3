// Users files as an administrator makes them, with Apache's htpasswd (Debian's apache2-utils),
// and the Authorization header a client sends for one of their users.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::testing {

// The line "user:hash\n" `htpasswd -nb` prints for `user` and `password` with `flags` (by
// default bcrypt at cost 5, cheap enough for tests); "" when htpasswd failed (a test failure).
std::string HtpasswdLine(const std::string& user, const std::string& password,
                         const std::vector<std::string>& flags = {"-B", "-C", "5"});

// Adds `user` to the users file at `path`, or sets their password, as `htpasswd -bB -C 5` does in
// place; false when htpasswd failed (a test failure).
bool HtpasswdSet(const std::string& path, const std::string& user, const std::string& password);

// Standard base64 with its padding, as Basic credentials carry it.
std::string Base64(std::string_view text);

// "Authorization: Basic <base64 of user:password>".
std::string BasicAuthorization(const std::string& user, const std::string& password);

}  // namespace tarnwick::testing
