#include "utils/console.h"

#include <unistd.h>

#include <cerrno>

namespace tarnwick::utils {

void WriteStdout(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report a failing console
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace tarnwick::utils
