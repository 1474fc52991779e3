// The trees and pages that the page cache's tests keep.
#pragma once

#include <memory>
#include <utility>

#include "core/index/indexer.h"
#include "site/page_cache.h"

namespace tarnwick::testing {

inline std::shared_ptr<const core::IndexTree> tree() {
  return core::BuildTree({{"a/b.txt", 1, "2024-01-01T00:00:00Z"}}, "");
}

inline site::PageCache::PagePtr page(size_t n, char c = 'x') {
  site::CachedPage p;
  p.plain.assign(n, c);
  return std::make_shared<const site::CachedPage>(std::move(p));
}

}  // namespace tarnwick::testing
