#include "utils/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace tarnwick::utils {

void LowerThisThreadPriority(int nice) {
#if defined(__linux__)
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), nice);
#else
  (void)nice;  // macOS has no per-thread nice value; the thread keeps its priority
#endif
}

}  // namespace tarnwick::utils
