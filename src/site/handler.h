// What the HTTP transport serves (webserver/server.h): the answers of its public and admin
// listeners, and the course of serving around them. The site implements it; the transport knows
// nothing else of what answers.
//
// Thread safety: every member may be called from any thread, concurrently.
#pragma once

#include <string_view>

#include "site/answer.h"
#include "site/host_check.h"
#include "site/request.h"
#include "site/routing.h"

namespace tarnwick::site {

class Handler {
 public:
  virtual ~Handler() = default;

  // The Host names the public listener answers to, once it is bound.
  virtual void SetHostCheck(HostCheck check) = 0;
  // Serving begins: the handler's background work may start.
  virtual void Start() = 0;
  // Serving ends: the handler's work ends and is awaited; no deferred answer completes after it.
  virtual void Stop() = 0;

  // The answer of the public listener to `request`.
  virtual Answer Handle(const Request& request) = 0;
  // The answer of the admin listener.
  virtual Reply HandleAdmin(std::string_view method, std::string_view target) = 0;
  // Counts one answer of the public listener, the transport's own (431, 413, 500...) included.
  virtual void CountAnswer(int status) = 0;
};

}  // namespace tarnwick::site
