#include "site/password_check.h"

#include <sys/cdefs.h>
// libxcrypt's header as some distributions build it marks its functions with glibc's __THROW,
// which other C libraries' <sys/cdefs.h> (macOS's) do not define.
#ifndef __THROW
#define __THROW
#endif
#include <crypt.h>

#include <cstring>
#include <memory>
#include <string>

#include "utils/digest.h"
#include "utils/secure_wipe.h"

namespace tarnwick::site {

bool PasswordMatches(std::string_view password, std::string_view hash) {
  // bcrypt reads at most 72 bytes of the password and stops at a NUL, which would let a password
  // with a NUL in it match its head: such a password matches nothing.
  if (password.find('\0') != std::string_view::npos) return false;
  if (!(hash.starts_with("$2y$") || hash.starts_with("$2b$") || hash.starts_with("$2a$"))) {
    return false;
  }
  const std::string phrase(password);
  const std::string setting(hash);
  // crypt_data is some 32 KB: on the heap, not on an I/O thread's stack.
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* result = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  // A failure gives null or a text beginning with "*".
  if (result == nullptr || result[0] == '*') return false;
  const size_t n = std::strlen(result);
  if (n != hash.size()) return false;
  const bool same = utils::ConstantTimeEquals(std::string_view(result, n), hash);
  utils::SecureWipe(data.get(), sizeof(crypt_data));
  return same;
}

}  // namespace tarnwick::site
