// How a Site is set up beyond its configuration: the tries for a first tree, the deferred work's
// threads, queue and deadline, the page cache's cap, and where change hints are looked up.
//
// Thread safety: plain values.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "core/cos/range_lister.h"

namespace tarnwick::site {

struct SiteOptions {
  // When the site starts with no tree (the start-up refresh failed), refresh again in the
  // background with growing pauses until a tree is in service.
  bool retry_until_tree = false;
  // The render pool: its threads (0: one a core but one, at least two), the renders that may wait
  // for a thread before new ones are answered 503, and how long a search may take, its wait
  // included, before it is answered 503. The checks of new credentials run on a pool of the same
  // size, bound and deadline.
  size_t render_threads = 0;
  size_t max_queued_renders = 64;
  std::chrono::steady_clock::duration search_timeout = std::chrono::seconds(10);
  // Pages past this many bytes are cached in their compressed forms only.
  size_t max_whole_page = 16 << 20;
  // With [events]: where hinted keys are looked up (null: the configured bucket's COS client).
  std::shared_ptr<const core::RangeLister> hint_lister;
};

// The threads of a deferred-work pool: `configured`, or unless set one a core but one, at least
// two, so that one huge render never holds up every search. They run below the I/O threads'
// priority and so take what page answers leave.
size_t DeferredWorkThreads(size_t configured);

}  // namespace tarnwick::site
