// A bounded cache of rendered directory pages.
//
// A tree never changes once built, so a page depends only on the tree, the cleaned path and the
// configuration values it shows (bucket, region, custom domain, endpoint): it is rendered once and
// its bytes are served until the tree or those values change. Entries remember their tree by a
// weak reference (owner identity, so a new tree at a recycled address is never confused with the
// old one); a shard that sees a new tree drops its old pages. Least recently used pages go first
// when a shard's byte budget is exceeded; pages larger than the per-page cap are not kept.
//
// Thread safety: Get and Put may be called from any thread. The cache is split into shards, each
// with its own mutex held only for the map and list updates, never while rendering.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/types.h"

namespace tarnwick::webserver {

class PageCache {
 public:
  // `capacityBytes` is the total budget over all shards; a page above `maxPageBytes` is not kept.
  PageCache(size_t capacityBytes, size_t maxPageBytes, size_t shards = 8);

  // The cached page of `tree` under `key`, or null.
  std::shared_ptr<const std::string> Get(const std::shared_ptr<const core::IndexTree>& tree,
                                         const std::string& key);
  void Put(const std::shared_ptr<const core::IndexTree>& tree, const std::string& key,
           std::shared_ptr<const std::string> page);

  // Bytes held (keys and pages) over all shards.
  size_t SizeBytes() const;

  // The cache key of a page: the cleaned path plus every configuration value the page shows.
  static std::string Key(std::string_view cleanedPath, std::string_view bucket,
                         std::string_view region, std::string_view customDomain,
                         std::string_view endpoint);

 private:
  struct Entry {
    std::string key;
    std::shared_ptr<const std::string> page;
  };
  struct Shard {
    mutable std::mutex mu;
    std::weak_ptr<const core::IndexTree> tree;  // the tree all entries belong to
    std::list<Entry> lru;                       // most recently used first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index;  // keys view lru
    size_t bytes = 0;
  };

  Shard& shardFor(const std::string& key);
  static void clear(Shard& shard);

  size_t shard_capacity_;
  size_t max_page_bytes_;
  std::vector<std::unique_ptr<Shard>> shards_;
};

}  // namespace tarnwick::webserver
