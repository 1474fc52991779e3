/*
 * Selects the platform's field at compile time and returns its value.
 */
#include "utils/file_time.h"

namespace tarnwick::utils {

timespec ModificationTimeOf(const struct stat& st) {
#if defined(__APPLE__)
  return st.st_mtimespec;
#else
  return st.st_mtim;
#endif
}

}  // namespace tarnwick::utils
