// The site's answers that are not pages: the admin listener's, and POST /events of a notifier.
#include <chrono>

#include "site/events_endpoint.h"
#include "site/site.h"

namespace tarnwick::site {

// Needs [events] configured and `hints_` set, as both are dereferenced untested. Each post adds to
// exactly one of three counters: bad signature, bad body or accepted.
Reply Site::events(const Request& request) {
  EventsCheck check =
      CheckEventsPost(EventsPostOf(request), cfg_.Events->Secret, std::chrono::system_clock::now());
  switch (check.refusal) {
    case EventsRefusal::kSignature:
      // Relaxed order is enough, since the counter guards no other data.
      hint_bad_signatures_.fetch_add(1, std::memory_order_relaxed);
      return std::move(*check.reply);
    case EventsRefusal::kBody:
      hint_bad_bodies_.fetch_add(1, std::memory_order_relaxed);
      return std::move(*check.reply);
    case EventsRefusal::kNone:
      break;
  }
  // Reached only when neither check refused the post, so a refused one never passes its keys on as
  // hints.
  hint_posts_.fetch_add(1, std::memory_order_relaxed);
  return EventsAcceptedReply(hints_->Hint(check.keys));
}

Reply Site::HandleAdmin(std::string_view method, std::string_view target) {
  auto tree = engine_.CurrentTree();
  const core::RefreshStats refresh = engine_.Stats();
  // The tree and refresh figures read above serve both the health state and the metrics. The
  // callback gathers the rest only if AdminReply calls it, and it captures locals by reference, so
  // it must not outlive this call.
  return AdminReply(method, target, tree != nullptr, refresh, FirstTreeProgress(), [&] {
    MetricsSnapshot m;
    m.tree = tree;
    m.refresh = refresh;
    m.answers = answers_.Snapshot();
    m.cache_hits = cache_.Hits();
    m.cache_misses = cache_.Misses();
    m.process = utils::ReadProcessFigures();
    if (hints_) {
      MetricsSnapshot::Hints h;
      // Each counter is loaded on its own, so posts arriving meanwhile may show in one figure and
      // not yet in another.
      h.posts_accepted = hint_posts_.load(std::memory_order_relaxed);
      h.posts_refused_signature = hint_bad_signatures_.load(std::memory_order_relaxed);
      h.posts_refused_body = hint_bad_bodies_.load(std::memory_order_relaxed);
      h.keys = hints_->Snapshot();
      h.pending = hints_->Pending();
      // Without an overlay of changes both overlay figures keep their defaults.
      if (const auto changes = engine_.CurrentIndex().changes) {
        h.overlay_files = changes->Files();
        h.overlay_bytes = changes->MemoryBytes();
      }
      m.hints = h;
    }
    return m;
  });
}

}  // namespace tarnwick::site
