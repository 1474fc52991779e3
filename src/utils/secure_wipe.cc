/*
 * Hands the buffer to OpenSSL's cleansing call, overwriting it in place.
 */
#include "utils/secure_wipe.h"

#include <openssl/crypto.h>

namespace tarnwick::utils {

void SecureWipe(void* data, size_t size) { OPENSSL_cleanse(data, size); }

}  // namespace tarnwick::utils
