// The site's answer to one request: a reply now, or a deferred one that the transport starts and
// waits for while it watches its client.
//
// Thread safety: a Deferred is started once and may be left from another thread while its work
// runs (see each member).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "site/routing.h"

namespace tarnwick::site {

// An answer that takes time: the transport starts it, and waits for `done` while watching its
// client. Refreshes and renders are deferred answers.
class Deferred {
 public:
  virtual ~Deferred() = default;
  // Starts the work. `done` is called once, from another thread, with the reply; after Leave it
  // is called at most once more (the work finished as the request left) and may be ignored.
  virtual void Start(std::function<void(Reply)> done) = 0;
  // The request leaves (its client went away, or its deadline passed): work that nobody waits for
  // any more ends.
  virtual void Leave() = 0;
  // How long the request may wait; past it the transport leaves and answers TimedOut().
  virtual std::optional<std::chrono::steady_clock::duration> Deadline() const = 0;
  virtual Reply TimedOut() const = 0;
  // Whether a connection waiting for this answer may be closed when connections must be shed
  // (a search may; a refresh, which the server owes its client, may not).
  virtual bool Sheddable() const = 0;
};

// The answer to one request: a reply now, or a deferred one.
struct Answer {
  std::optional<Reply> reply;
  std::unique_ptr<Deferred> deferred;
};

}  // namespace tarnwick::site
