/*
 * Answers the admin listener from the engine's, the directory's and the event figures.
 */
#include "site/admin_answers.h"

#include "utils/process_figures.h"

namespace tarnwick::site {

Reply AdminAnswers::Handle(std::string_view method, std::string_view target) {
  auto tree = engine_.CurrentTree();
  const core::RefreshStats refresh = engine_.Stats();
  // The callback gathers the metrics only if AdminReply calls it, reusing the tree and refresh
  // figures read above so that both uses agree.
  return AdminReply(method, target, tree != nullptr, refresh, engine_.Refreshes().Retries(), [&] {
    MetricsSnapshot m;
    m.tree = tree;
    m.refresh = refresh;
    m.answers = answers_.Snapshot();
    m.cache_hits = directory_.CacheHits();
    m.cache_misses = directory_.CacheMisses();
    m.process = utils::ReadProcessFigures();
    if (events_) m.hints = events_->Figures();
    return m;
  });
}

}  // namespace tarnwick::site
