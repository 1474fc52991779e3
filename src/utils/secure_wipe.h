// Wiping memory that held a secret (a password, a hash being checked), in a way the compiler may
// not leave out as a dead store the way it may a plain memset before a free.
//
// Thread safety: keeps no state; safe from any thread.
#pragma once

#include <cstddef>

namespace tarnwick::utils {

void SecureWipe(void* data, size_t size);

}  // namespace tarnwick::utils
