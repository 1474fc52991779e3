/*
 * Exercises the page cache through its rules for keeping and dropping pages: a page belongs to one
 * tree, the bytes kept are bounded, and a page with signed links expires. Every cache here has a
 * single shard, so that recency and the byte total concern all its entries together and can be
 * worked out by hand. Hits are mostly checked by comparing pointers, which proves that the very
 * page put in comes back and not an equal copy.
 */
#include "site/page_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/index/indexer.h"
#include "page_cache_pages.h"

namespace tarnwick::site {
namespace {

using tarnwick::testing::page;
using tarnwick::testing::tree;

TEST(PageCacheTest, ServesPagesOfTheSameTreeOnly) {
  PageCache cache(1 << 20, 1 << 20, 1);
  auto t1 = tree();
  auto p = page(100);
  EXPECT_EQ(cache.Get(t1, "k"), nullptr);
  cache.Put(t1, "k", p);
  EXPECT_EQ(cache.Get(t1, "k"), p);
  EXPECT_EQ(cache.Get(t1, "other"), nullptr);

  auto t2 = tree();
  EXPECT_EQ(cache.Get(t2, "k"), nullptr) << "a new tree must render anew";
  // Storing a page for another tree is what empties the cache of the old one's pages.
  cache.Put(t2, "k2", page(10));
  EXPECT_EQ(cache.Get(t1, "k"), nullptr) << "pages of the old tree are dropped";
  // An entry costs its key and its page: 2 bytes for "k2" and 10 for the page. The 101 bytes of
  // the first tree's entry are gone from the sum.
  EXPECT_EQ(cache.SizeBytes(), 2u + 10u);
  // A null tree is a miss, even for a key that is in the cache.
  EXPECT_EQ(cache.Get(nullptr, "k2"), nullptr);
}

TEST(PageCacheTest, FreedTreeIsNeverConfusedWithANewOne) {
  PageCache cache(1 << 20, 1 << 20, 1);
  auto t1 = tree();
  cache.Put(t1, "k", page(10));
  // Gives up the test's own reference, so that the old tree's memory may be reused.
  t1.reset();
  // The allocator may well hand the new tree the old one's address.
  for (int i = 0; i < 10; ++i) {
    // Each round frees its tree at the end, which gives ten chances of meeting the old address. A
    // cache that compared bare addresses could then serve the old page under "k".
    auto t2 = tree();
    EXPECT_EQ(cache.Get(t2, "k"), nullptr) << "attempt " << i;
  }
}

TEST(PageCacheTest, BoundedByBytesLeastRecentlyUsedFirst) {
  // One shard of 1000 bytes; keys are one byte.
  PageCache cache(1000, 600, 1);
  auto t = tree();
  // Each entry costs 1 + 299 = 300 bytes. Three make 900 and fit, while a fourth would make 1200
  // and forces one out.
  cache.Put(t, "a", page(299));
  cache.Put(t, "b", page(299));
  cache.Put(t, "c", page(299));
  // Reading "a" is part of the set-up: a hit counts as a use, and without it "a" would be the
  // oldest entry and go instead of "b".
  ASSERT_NE(cache.Get(t, "a"), nullptr);  // "b" is now the least recently used
  cache.Put(t, "d", page(299));
  EXPECT_NE(cache.Get(t, "a"), nullptr);
  EXPECT_EQ(cache.Get(t, "b"), nullptr);
  EXPECT_NE(cache.Get(t, "c"), nullptr);
  EXPECT_NE(cache.Get(t, "d"), nullptr);
  EXPECT_LE(cache.SizeBytes(), 1000u);

  // One byte over the cap of 600 for a page, though well under the shard's 1000.
  cache.Put(t, "big", page(601));
  EXPECT_EQ(cache.Get(t, "big"), nullptr) << "pages over the cap are not kept";

  // Replacing a key keeps the accounting exact.
  cache.Put(t, "a", page(10));
  EXPECT_EQ(cache.Get(t, "a")->size(), 10u);
  // "a", "c" and "d" remain: three key bytes plus 10 + 299 + 299, which is 611. The 299 bytes of
  // the replaced page must have been taken off.
  EXPECT_EQ(cache.SizeBytes(), 3u + 10u + 299u + 299u);
}

TEST(PageCacheTest, EntryIsChargedForEveryForm) {
  PageCache cache(1 << 20, 1 << 20, 1);
  auto t = tree();
  CachedPage p;
  p.plain.assign(100, 'p');
  p.gzip.assign(20, 'g');
  p.brotli.assign(10, 'b');
  p.etag = "W/\"x\"";
  cache.Put(t, "k", std::make_shared<const CachedPage>(std::move(p)));
  // The key, the three forms of the body and the five characters of the etag add up to 136.
  EXPECT_EQ(cache.SizeBytes(), 1u + 100 + 20 + 10 + 5);
}

TEST(PageCacheTest, CompressedOnlyPagesHaveATierOfTheirOwn) {
  // Small pages: one shard of 1000 bytes, 600 a page; large tier: 5000 bytes.
  PageCache cache(1000, 600, 1, 5000);
  auto t = tree();
  // Leaves plain empty and only states its size, which marks a page that exists in compressed form
  // alone.
  auto huge = [](size_t compressed) {
    CachedPage p;
    p.plain_size = 100000;  // far past the per-page cap: kept compressed only
    p.brotli.assign(compressed, 'b');
    return std::make_shared<const CachedPage>(std::move(p));
  };
  auto small = page(500);
  cache.Put(t, "s", small);
  auto h1 = huge(3000);
  cache.Put(t, "h1", h1);
  EXPECT_EQ(cache.Get(t, "h1"), h1);
  EXPECT_EQ(cache.Get(t, "s"), small) << "a huge page never pushes the small ones out";
  // Both tiers are in the total: 501 bytes for the small page and 3002 for the huge one, 3503
  // together.
  EXPECT_EQ(cache.SizeBytes(), 1u + 500 + 2 + 3000);

  // Two huge entries would take 6004 bytes of a tier of 5000, so the older one goes.
  auto h2 = huge(3000);
  cache.Put(t, "h2", h2);
  EXPECT_EQ(cache.Get(t, "h2"), h2);
  EXPECT_EQ(cache.Get(t, "h1"), nullptr) << "the large tier has a budget of its own";
  cache.Put(t, "h3", huge(6000));
  EXPECT_EQ(cache.Get(t, "h3"), nullptr) << "past the whole tier: not kept";

  auto t2 = tree();
  EXPECT_EQ(cache.Get(t2, "h2"), nullptr) << "a new tree renders anew";
  // Without the fourth argument there is no large tier. The page has just 10 compressed bytes, so
  // its size can't be the reason for refusing it.
  PageCache without(1000, 600, 1);
  without.Put(t, "h", huge(10));
  EXPECT_EQ(without.Get(t, "h"), nullptr) << "no large tier: compressed-only pages are not kept";
}

TEST(PageCacheTest, FailedBuildReachesTheCallerAndCachesNothing) {
  PageCache cache(1 << 20, 1 << 20, 1);
  auto t = tree();
  EXPECT_THROW(
      cache.GetOrBuild(t, "k",
                       []() -> PageCache::PagePtr { throw std::runtime_error("render failed"); }),
      std::runtime_error);
  EXPECT_EQ(cache.Get(t, "k"), nullptr);
  // A failed build must not leave the key blocked: the next caller runs its own build and gets
  // that page.
  EXPECT_EQ(cache.GetOrBuild(t, "k", [] { return page(5); })->size(), 5u);
}

TEST(PageCacheTest, PageOfSignedLinksIsRenderedAnewOnceItsFreshTimeHasPassed) {
  using namespace std::chrono_literals;
  PageCache cache(1 << 20, 1 << 20, 1);
  auto t = tree();
  // The letter c fills the body, so a test can tell from the text which render it got.
  auto withFreshUntil = [](std::chrono::system_clock::time_point until, char c) {
    CachedPage p;
    p.plain.assign(10, c);
    p.fresh_until = until;
    return std::make_shared<const CachedPage>(std::move(p));
  };
  // Short enough to run out while the test waits, whereas the page below with an hour stays fresh
  // throughout.
  const auto signedPage = withFreshUntil(std::chrono::system_clock::now() + 50ms, 's');
  const auto plainPage = page(10, 'p');  // no signed links: fresh as long as its tree
  const auto laterPage = withFreshUntil(std::chrono::system_clock::now() + 1h, 'l');
  cache.Put(t, "signed", signedPage);
  cache.Put(t, "plain", plainPage);
  cache.Put(t, "later", laterPage);
  int builds = 0;
  auto rebuild = [&] {
    ++builds;
    return withFreshUntil(std::chrono::system_clock::now() + 1h, 'n');
  };
  // Until its time the signed page is served as it is, without a render.
  if (std::chrono::system_clock::now() < signedPage->fresh_until) {
    EXPECT_EQ(cache.Get(t, "signed"), signedPage);
  }

  // The limit of 10 seconds turns a page that doesn't expire into a failed assertion below instead
  // of an endless loop.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (cache.Get(t, "signed") != nullptr && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(cache.Get(t, "signed"), nullptr) << "a page past its fresh time is not handed out";
  // The other direction: the page must not have disappeared before its time either.
  ASSERT_GE(std::chrono::system_clock::now(), signedPage->fresh_until);
  const auto fresh = cache.GetOrBuild(t, "signed", rebuild);
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(fresh->plain, std::string(10, 'n'));
  // The new render is good for an hour, so the second call finds it and the build count stays at
  // 1.
  EXPECT_EQ(cache.GetOrBuild(t, "signed", rebuild), fresh) << "the new render is cached";
  EXPECT_EQ(builds, 1);

  // Pages without signed links, and signed ones still in their time, are untouched.
  EXPECT_EQ(cache.GetOrBuild(t, "plain", rebuild), plainPage);
  EXPECT_EQ(cache.GetOrBuild(t, "later", rebuild), laterPage);
  EXPECT_EQ(builds, 1);
}

}  // namespace
}  // namespace tarnwick::site
