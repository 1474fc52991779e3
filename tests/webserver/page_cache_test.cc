/*
 * Checks a cache of rendered pages that are looked up by index tree and key and held within a byte
 * budget. The tests store made-up strings and watch hits, misses and SizeBytes, which counts key
 * length plus page length. The caches here have one shard, which makes the byte limit and the
 * order of eviction predictable.
 */
#include "webserver/page_cache.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/indexer.h"

namespace tarnwick::webserver {
namespace {

// Builds afresh on each call from one fixed listing, so two trees have equal contents and differ
// as objects.
std::shared_ptr<const core::IndexTree> tree() {
  return core::BuildTree({{"a/b.txt", 1, "2024-01-01T00:00:00Z"}}, "");
}

std::shared_ptr<const std::string> page(size_t n, char c = 'x') {
  return std::make_shared<const std::string>(n, c);
}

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
  cache.Put(t2, "k2", page(10));
  EXPECT_EQ(cache.Get(t1, "k"), nullptr) << "pages of the old tree are dropped";
  // Key k2 and its page make 12 bytes; the 101 bytes of the first tree's entry must have left the
  // count.
  EXPECT_EQ(cache.SizeBytes(), 2u + 10u);
  EXPECT_EQ(cache.Get(nullptr, "k2"), nullptr);
}

TEST(PageCacheTest, FreedTreeIsNeverConfusedWithANewOne) {
  PageCache cache(1 << 20, 1 << 20, 1);
  auto t1 = tree();
  cache.Put(t1, "k", page(10));
  // With the test's reference gone the tree's memory may be reused, and a cache comparing bare
  // addresses could then serve the old page for t2.
  t1.reset();
  // The allocator may well hand the new tree the old one's address.
  for (int i = 0; i < 10; ++i) {
    auto t2 = tree();
    EXPECT_EQ(cache.Get(t2, "k"), nullptr) << "attempt " << i;
  }
}

TEST(PageCacheTest, BoundedByBytesLeastRecentlyUsedFirst) {
  // One shard of 1000 bytes; keys are one byte.
  PageCache cache(1000, 600, 1);
  auto t = tree();
  // An entry weighs 1 + 299 = 300 bytes. Three make 900 and fit; a fourth would make 1200, so one
  // has to go.
  cache.Put(t, "a", page(299));
  cache.Put(t, "b", page(299));
  cache.Put(t, "c", page(299));
  ASSERT_NE(cache.Get(t, "a"), nullptr);  // "b" is now the least recently used
  cache.Put(t, "d", page(299));
  EXPECT_NE(cache.Get(t, "a"), nullptr);
  EXPECT_EQ(cache.Get(t, "b"), nullptr);
  EXPECT_NE(cache.Get(t, "c"), nullptr);
  EXPECT_NE(cache.Get(t, "d"), nullptr);
  EXPECT_LE(cache.SizeBytes(), 1000u);

  cache.Put(t, "big", page(601));
  EXPECT_EQ(cache.Get(t, "big"), nullptr) << "pages over the cap are not kept";

  // Replacing a key keeps the accounting exact.
  cache.Put(t, "a", page(10));
  EXPECT_EQ(cache.Get(t, "a")->size(), 10u);
  EXPECT_EQ(cache.SizeBytes(), 3u + 10u + 299u + 299u);
}

TEST(PageCacheTest, KeyTellsEveryShownValueApart) {
  const std::string base = PageCache::Key("/a", "bucket", "region", "cdn.example.com", "");
  EXPECT_EQ(base, PageCache::Key("/a", "bucket", "region", "cdn.example.com", ""));
  EXPECT_NE(base, PageCache::Key("/b", "bucket", "region", "cdn.example.com", ""));
  EXPECT_NE(base, PageCache::Key("/a", "bucket2", "region", "cdn.example.com", ""));
  EXPECT_NE(base, PageCache::Key("/a", "bucket", "region2", "cdn.example.com", ""));
  EXPECT_NE(base, PageCache::Key("/a", "bucket", "region", "other.example.com", ""));
  EXPECT_NE(base, PageCache::Key("/a", "bucket", "region", "cdn.example.com", "http://x"));
  // Moving text from one part to the next changes the key.
  EXPECT_NE(PageCache::Key("/ab", "c", "", "", ""), PageCache::Key("/a", "bc", "", "", ""));
}

}  // namespace
}  // namespace tarnwick::webserver
