// Renders too slow for the I/O threads: searches and the pages of huge folders, on a shared work
// pool (shared_work_pool.h) whose work makes a page. Identical searches in flight share one walk,
// simultaneous requests for a huge folder share one render, and a render its requests all left
// ends early (render_stop.h).
//
// Thread safety: as SharedWorkPool's.
#pragma once

#include <cstddef>

#include "site/page_cache.h"
#include "site/shared_work_pool.h"

namespace tarnwick::site {

class RenderPool : public SharedWorkPool<PageCache::PagePtr> {
 public:
  using PagePtr = PageCache::PagePtr;
  using SharedWorkPool::SharedWorkPool;
};

}  // namespace tarnwick::site
