// The page cache asked for one missing page by several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "page_cache_pages.h"
#include "site/page_cache.h"

namespace tarnwick::site {
namespace {

using tarnwick::testing::page;
using tarnwick::testing::tree;

TEST(PageCacheTest, ConcurrentMissesBuildOnce) {
  PageCache cache(1 << 20, 1 << 20, 2);
  auto t = tree();
  std::atomic<int> builds = 0;
  std::atomic<bool> release = false;
  auto build = [&] {
    ++builds;
    while (!release) std::this_thread::yield();  // holds the build until every thread asked
    return page(50);
  };
  std::vector<std::thread> threads;
  std::vector<PageCache::PagePtr> got(8);
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] { got[i] = cache.GetOrBuild(t, "k", build); });
  }
  // The first caller builds; the others find its flight or, once it landed, the cached page.
  while (builds == 0) std::this_thread::yield();
  release = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(builds, 1);
  for (const auto& p : got) EXPECT_EQ(p, got[0]);
  EXPECT_EQ(cache.Get(t, "k"), got[0]);
}

}  // namespace
}  // namespace tarnwick::site
