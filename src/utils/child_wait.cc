#include "utils/child_wait.h"

#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <thread>

#if defined(__linux__)
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#elif defined(__APPLE__)
#include <sys/event.h>
#include <sys/time.h>
#endif

#include "utils/unique_fd.h"

namespace tarnwick::utils {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::milliseconds(2);

// Reaps `pid` if it has ended. True when it was reaped, or when it is no child to wait for.
bool reapIfEnded(pid_t pid, int& status) {
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r == 0) return false;
    if (errno != EINTR) return true;
  }
}

// A descriptor that becomes ready when one process ends, opened before the first check of the
// child so that an exit between that check and the sleep is not missed. Invalid where the system
// offers none; the wait then polls.
class ExitNotice {
 public:
  explicit ExitNotice(pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
    fd_ = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#elif defined(__APPLE__)
    fd_ = UniqueFd(::kqueue());
    if (!fd_.valid()) return;
    struct kevent change;
    EV_SET(&change, pid, EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0, nullptr);
    // Fails (ESRCH) once the process has ended: the first check then finds it.
    if (::kevent(fd_.get(), &change, 1, nullptr, 0, nullptr) != 0) fd_.Reset();
#else
    (void)pid;
#endif
  }

  bool valid() const { return fd_.valid(); }

  // Sleeps until the process ends, a signal arrives or `deadline` passes. True when the notice
  // may serve another sleep: false once it has fired (or failed), since a descriptor that stays
  // ready would turn the caller's loop into a spin.
  bool Sleep(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const long long ms = std::clamp<long long>(left.count(), 0, INT_MAX);
#if defined(__linux__)
    pollfd ready{fd_.get(), POLLIN, 0};
    const int woken = ::poll(&ready, 1, static_cast<int>(ms));
#elif defined(__APPLE__)
    const timespec timeout{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    struct kevent event;
    const int woken = ::kevent(fd_.get(), nullptr, 0, &event, 1, &timeout);
#else
    (void)ms;
    const int woken = -1;
    errno = ENOSYS;
#endif
    return woken == 0 || (woken < 0 && errno == EINTR);
  }

  void Drop() { fd_.Reset(); }

 private:
  UniqueFd fd_;
};

}  // namespace

bool WaitForChild(pid_t pid, int& status, std::optional<Clock::time_point> deadline) {
  if (!deadline) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
  }
  ExitNotice notice(pid);
  for (;;) {
    if (reapIfEnded(pid, status)) return true;
    const Clock::time_point now = Clock::now();
    if (now >= *deadline) return false;
    if (notice.valid()) {
      // Once it has fired the next check reaps the child; should it not, polling takes over.
      if (!notice.Sleep(*deadline)) notice.Drop();
    } else {
      std::this_thread::sleep_for(std::min<Clock::duration>(kPollInterval, *deadline - now));
    }
  }
}

}  // namespace tarnwick::utils
