// A bounded cache of rendered directory pages.
//
// A tree never changes once built, so a page depends only on the tree and its key (the cleaned
// path, the configuration values it shows and the view asked for: a PageKey's text, page_key.h):
// it is rendered once and its bytes are served until the tree changes. Entries remember their tree
// by a weak reference (owner identity, so a new tree at a recycled address is never confused with
// the old one); a shard that sees a new tree drops its old pages. Least recently used pages go
// first when a shard's byte budget is exceeded; pages larger than the per-page cap are not kept. An
// entry holds the plain bytes with their compressed forms and entity tag, and is charged for all of
// them. Pages too large to keep whole (folders of hundreds of thousands of files) are kept in their
// compressed forms only (CachedPage::CompressedOnly) in a tier of their own with its own budget, so
// such a folder is rendered once per tree and never pushes the small pages out.
// GetOrBuild renders a missing page once however many requests ask for it at the same time.
//
// Thread safety: Get, Put and GetOrBuild may be called from any thread. The cache is split into
// shards, each with its own mutex held only for the map and list updates, never while rendering;
// requests for a page being built wait for that build (on a future), not for the shard.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/index/types.h"

namespace tarnwick::site {

// One rendered answer: its plain bytes, the same bytes in each content coding, and its validator.
struct CachedPage {
  std::string plain;      // empty when the page is kept compressed only
  size_t plain_size = 0;  // the plain length of a compressed-only page
  std::string gzip;
  std::string brotli;
  std::string etag;
  // Until when the page may be handed out (pages with pre-signed links must be re-rendered while
  // their links still have half their life); max: as long as its tree is current.
  std::chrono::system_clock::time_point fresh_until = std::chrono::system_clock::time_point::max();

  // Bytes charged to the cache.
  size_t size() const { return plain.size() + gzip.size() + brotli.size() + etag.size(); }
  // Whether only the compressed forms are kept; the plain bytes are decoded from brotli on demand.
  bool CompressedOnly() const { return plain.empty() && plain_size > 0; }
  size_t PlainSize() const { return CompressedOnly() ? plain_size : plain.size(); }
};

class PageCache {
 public:
  // `capacityBytes` is the total budget over all shards; a page above `maxPageBytes` is not kept.
  // Compressed-only pages are kept in a tier of `largeCapacityBytes` (0: not kept).
  PageCache(size_t capacityBytes, size_t maxPageBytes, size_t shards = 8,
            size_t largeCapacityBytes = 0);

  using PagePtr = std::shared_ptr<const CachedPage>;

  // The cached page of `tree` under `key`, or null (also when the page is past its fresh_until).
  PagePtr Get(const std::shared_ptr<const core::IndexTree>& tree, const std::string& key);
  void Put(const std::shared_ptr<const core::IndexTree>& tree, const std::string& key,
           PagePtr page);
  // The cached page, or the result of `build` (then cached). Concurrent calls for the same tree
  // and key share one call of `build`; an exception it throws reaches every one of them and
  // nothing is cached.
  PagePtr GetOrBuild(const std::shared_ptr<const core::IndexTree>& tree, const std::string& key,
                     const std::function<PagePtr()>& build);

  // Bytes held (keys and pages) over all shards.
  size_t SizeBytes() const;
  // Calls of GetOrBuild answered without building (a cached page or another caller's build), and
  // those that built.
  uint64_t Hits() const { return hits_.load(std::memory_order_relaxed); }
  uint64_t Misses() const { return misses_.load(std::memory_order_relaxed); }
  // Counts a look-up made with Get and Put instead of GetOrBuild (a render run elsewhere).
  void CountLookup(bool hit) { (hit ? hits_ : misses_).fetch_add(1, std::memory_order_relaxed); }

 private:
  struct Entry {
    std::string key;
    PagePtr page;
  };
  struct Flight {  // a build in progress
    std::weak_ptr<const core::IndexTree> tree;
    std::shared_future<PagePtr> result;
  };
  struct Shard {
    mutable std::mutex mu;
    std::weak_ptr<const core::IndexTree> tree;  // the tree all entries belong to
    std::list<Entry> lru;                       // most recently used first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index;  // keys view lru
    size_t bytes = 0;
    std::unordered_map<std::string, std::shared_ptr<Flight>> flights;
  };

  Shard& shardFor(const std::string& key);
  static void clear(Shard& shard);
  static PagePtr find(Shard& shard, const std::shared_ptr<const core::IndexTree>& tree,
                      const std::string& key);
  static void put(Shard& shard, size_t capacity, const std::shared_ptr<const core::IndexTree>& tree,
                  const std::string& key, PagePtr page);

  std::atomic<uint64_t> hits_{0};
  std::atomic<uint64_t> misses_{0};
  size_t shard_capacity_;
  size_t max_page_bytes_;
  size_t large_capacity_;
  std::vector<std::unique_ptr<Shard>> shards_;
  Shard large_;  // the compressed-only pages
};

}  // namespace tarnwick::site
