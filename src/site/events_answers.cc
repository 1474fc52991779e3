/*
 * Answers posts of hints: Handle has the endpoint check signature and body, counts the outcome,
 * and passes the keys of an accepted post to hints_. Create supplies the lister those look-ups
 * use, and Figures gathers the counters, the state of hints_ and the engine's current changes.
 */
#include "site/events_answers.h"

#include <chrono>
#include <string_view>
#include <utility>

#include "core/cos/client.h"
#include "site/events_endpoint.h"

namespace tarnwick::site {

Result<std::unique_ptr<EventsAnswers>> EventsAnswers::Create(
    core::IndexEngine& engine, const config::Config& cfg,
    std::shared_ptr<const core::RangeLister> lister) {
  // A lister passed in wins, so no COS client is made and Create cannot fail.
  if (!lister) {
    auto client = core::NewCosClient(cfg);
    if (!client.ok()) return Wrap("创建 COS 客户端失败", client.error());
    lister = std::move(*client);
  }
  return std::unique_ptr<EventsAnswers>(new EventsAnswers(engine, cfg, std::move(lister)));
}

// cfg.Events is dereferenced unchecked, so it must be set before Create is called.
EventsAnswers::EventsAnswers(core::IndexEngine& engine, const config::Config& cfg,
                             std::shared_ptr<const core::RangeLister> lister)
    : engine_(engine), secret_(cfg.Events->Secret), hints_(engine, std::move(lister), cfg.Prefix) {}

bool EventsAnswers::Posts(const Request& request) {
  return request.method == "POST" &&
         std::string_view(request.target).substr(0, request.target.find('?')) == kEventsPath;
}

Reply EventsAnswers::Handle(const Request& request) {
  EventsCheck check =
      CheckEventsPost(EventsPostOf(request), secret_, std::chrono::system_clock::now());
  switch (check.refusal) {
    case EventsRefusal::kSignature:
      bad_signatures_.fetch_add(1, std::memory_order_relaxed);
      return std::move(*check.reply);
    case EventsRefusal::kBody:
      bad_bodies_.fetch_add(1, std::memory_order_relaxed);
      return std::move(*check.reply);
    case EventsRefusal::kNone:
      break;
  }
  // Counts posts, not keys: a post of 50 keys adds one here.
  accepted_.fetch_add(1, std::memory_order_relaxed);
  return EventsAcceptedReply(hints_.Hint(check.keys));
}

MetricsSnapshot::Hints EventsAnswers::Figures() const {
  MetricsSnapshot::Hints h;
  h.posts_accepted = accepted_.load(std::memory_order_relaxed);
  h.posts_refused_signature = bad_signatures_.load(std::memory_order_relaxed);
  h.posts_refused_body = bad_bodies_.load(std::memory_order_relaxed);
  h.keys = hints_.Snapshot();
  h.pending = hints_.Pending();
  // The pointer is null when no changes lie over the tree, and the overlay figures then keep their
  // initial values.
  if (const auto changes = engine_.CurrentIndex().changes) {
    h.overlay_files = changes->Files();
    h.overlay_bytes = changes->MemoryBytes();
  }
  return h;
}

}  // namespace tarnwick::site
