// The access gate of the public listener under [access], and the checks of new credentials.
//
// Every request but POST /events passes the gate before anything is answered, not even a
// redirect (access_gate.h): it is refused (401 with a Basic challenge, 429), or admitted with the
// visitor's rights, or, when its Basic credentials were not seen before, deferred: bcrypt takes
// tens of milliseconds, which an I/O thread must not spend while other visitors wait. Such checks
// run on a pool of their own (SharedWorkPool), below the I/O threads' priority, with the render
// pool's number of threads, queue bound and deadline; past the bound or the deadline the answer is
// 503 with Retry-After. Requests with the same new credentials share one check; once it holds they
// are remembered, and the request is handled again as any other.
//
// Thread safety: every member may be called from any thread. Stop answers the checks still waiting
// (503) and waits for the pool's threads; no check completes after it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "config/config.h"
#include "site/access_control.h"
#include "site/answer.h"
#include "site/request.h"
#include "site/shared_work_pool.h"
#include "site/site_options.h"
#include "site/visibility.h"
#include "utils/error.h"

namespace tarnwick::site {

class LoginAnswers {
 public:
  // Where the checks run; the value: whether the credentials held.
  using CheckPool = SharedWorkPool<bool>;
  // Answers a request again once its credentials hold.
  using Handler = std::function<Answer(const Request&)>;
  // What the gate makes of a request.
  struct Admission {
    bool admitted = false;
    std::shared_ptr<const Visibility> rights;  // admitted: what the visitor may see
    Answer instead;  // not admitted: a refusal, or the deferred check that stands for the answer
  };

  // The gate of `cfg`; an error when its users file cannot be read. `options` sizes the check
  // pool (SiteOptions::render_threads, max_queued_renders, search_timeout).
  static Result<std::unique_ptr<LoginAnswers>> Create(const config::AccessConfig& cfg,
                                                      const SiteOptions& options, Handler again);
  LoginAnswers(const LoginAnswers&) = delete;
  LoginAnswers& operator=(const LoginAnswers&) = delete;

  Admission Admit(const Request& request);
  CheckPool& Checks() { return checks_; }
  // Ends the checks (their requests are answered 503) and waits for the pool's threads.
  void Stop() { checks_.Stop(); }

 private:
  class DeferredLogin;

  LoginAnswers(std::unique_ptr<AccessControl> access, const SiteOptions& options, Handler again);

  const std::unique_ptr<AccessControl> access_;
  const std::chrono::steady_clock::duration deadline_;
  const Handler again_;
  CheckPool checks_;
};

}  // namespace tarnwick::site
