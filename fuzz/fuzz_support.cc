/*
 * Points descriptor 1 at /dev/null once per process; if the open fails, output stays as it was.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

namespace tarnwick::fuzz {

void SilenceStandardOutput() {
  static const bool done = [] {
    int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::dup2(fd, STDOUT_FILENO);
      ::close(fd);
    }
    return true;
  }();
  (void)done;
}

}  // namespace tarnwick::fuzz
