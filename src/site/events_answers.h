// POST /events as the site answers it under [events]: the signed hints of a notifier, checked as
// events_endpoint.h says and handed to core::ChangeHints, which looks the keys up and takes them
// into the engine. Posts are counted, taken or refused, for /metrics.
//
// Hints are signed by the notifier, not sent by a visitor: they are answered before the access
// gate and need no visitor's identity.
//
// Thread safety: every member may be called from any thread (the counters are relaxed atomics:
// each count is exact, the figures are not one instant). Stop waits for the look-ups to end.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "config/config.h"
#include "core/change_hints.h"
#include "core/cos/range_lister.h"
#include "core/engine.h"
#include "site/metrics.h"
#include "site/request.h"
#include "site/routing.h"
#include "utils/error.h"

namespace tarnwick::site {

class EventsAnswers {
 public:
  // The answers of `cfg`'s [events] over `engine` (which outlives them). Hinted keys are looked up
  // with `lister`, or with the configured bucket's COS client when it is null: an error when that
  // client cannot be made.
  static Result<std::unique_ptr<EventsAnswers>> Create(
      core::IndexEngine& engine, const config::Config& cfg,
      std::shared_ptr<const core::RangeLister> lister);
  EventsAnswers(const EventsAnswers&) = delete;
  EventsAnswers& operator=(const EventsAnswers&) = delete;

  // Whether `request` posts hints (POST /events, whatever its query).
  static bool Posts(const Request& request);
  // The answer to a post of hints: 202 {"accepted": N} once its keys are queued, 401 or 400.
  Reply Handle(const Request& request);

  // The figures /metrics shows of hints: posts, keys, look-ups, and the changes held over the tree.
  MetricsSnapshot::Hints Figures() const;
  core::ChangeHints& Hints() { return hints_; }
  // Ends the look-ups; waits for their workers.
  void Stop() { hints_.Stop(); }

 private:
  EventsAnswers(core::IndexEngine& engine, const config::Config& cfg,
                std::shared_ptr<const core::RangeLister> lister);

  core::IndexEngine& engine_;
  const std::string secret_;
  core::ChangeHints hints_;
  std::atomic<uint64_t> accepted_{0};
  std::atomic<uint64_t> bad_signatures_{0};
  std::atomic<uint64_t> bad_bodies_{0};
};

}  // namespace tarnwick::site
