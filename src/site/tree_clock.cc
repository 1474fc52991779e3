/*
 * Remembers the first time given for each recent tree: both public calls lock the mutex and share
 * one find-or-insert step, so whichever names a tree first fixes its time.
 */
#include "site/tree_clock.h"

#include <algorithm>

namespace tarnwick::site {

TreeClock::TimePoint TreeClock::stampLocked(const std::shared_ptr<const core::IndexTree>& tree,
                                            TimePoint at) {
  // Owner identity, so a new tree at a recycled address never inherits an old time.
  for (const Entry& e : entries_) {
    if (!e.tree.expired() && !e.tree.owner_before(tree) && !tree.owner_before(e.tree)) return e.at;
  }
  // Entries of destroyed trees go first, so the oldest remaining one is dropped only when eight
  // are still held.
  std::erase_if(entries_, [](const Entry& e) { return e.tree.expired(); });
  if (entries_.size() >= kKept) entries_.erase(entries_.begin());
  entries_.push_back(Entry{tree, at});
  return at;
}

void TreeClock::Stamp(const std::shared_ptr<const core::IndexTree>& tree, TimePoint at) {
  if (!tree) return;
  std::lock_guard lock(mu_);
  stampLocked(tree, at);
}

TreeClock::TimePoint TreeClock::TimeOf(const std::shared_ptr<const core::IndexTree>& tree,
                                       TimePoint now) {
  if (!tree) return now;
  std::lock_guard lock(mu_);
  return stampLocked(tree, now);
}

}  // namespace tarnwick::site
