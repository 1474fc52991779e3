/*
 * Stores rendered pages in shards chosen by the hash of their key. Get and Put compare the shard's
 * remembered tree with the caller's: on a mismatch Get just misses, while Put empties the shard
 * and adopts the new tree. In a shard, the list, the map that views the list's keys and the byte
 * count must change together under the mutex.
 */
#include "webserver/page_cache.h"

#include <functional>

namespace tarnwick::webserver {
namespace {

// Equal owners mean the same control block, which the weak reference keeps from being reused. An
// empty `a`, as in a new shard, matches nothing.
bool sameTree(const std::weak_ptr<const core::IndexTree>& a,
              const std::shared_ptr<const core::IndexTree>& b) {
  return !a.owner_before(b) && !b.owner_before(a) && !a.expired();
}

}  // namespace

// Zero shards count as one. The division rounds down: 100 bytes over 8 shards give 12 each.
PageCache::PageCache(size_t capacityBytes, size_t maxPageBytes, size_t shards)
    : shard_capacity_(capacityBytes / (shards == 0 ? 1 : shards)), max_page_bytes_(maxPageBytes) {
  if (shards == 0) shards = 1;
  shards_.reserve(shards);
  for (size_t i = 0; i < shards; ++i) shards_.push_back(std::make_unique<Shard>());
}

std::string PageCache::Key(std::string_view cleanedPath, std::string_view bucket,
                           std::string_view region, std::string_view customDomain,
                           std::string_view endpoint) {
  std::string key;
  key.reserve(cleanedPath.size() + bucket.size() + region.size() + customDomain.size() +
              endpoint.size() + 4);
  // Each part is prefixed by its length, so different combinations never share a key.
  for (std::string_view part : {cleanedPath, bucket, region, customDomain, endpoint}) {
    key.append(std::to_string(part.size()));
    key.push_back('\0');
    key.append(part);
  }
  return key;
}

PageCache::Shard& PageCache::shardFor(const std::string& key) {
  return *shards_[std::hash<std::string>{}(key) % shards_.size()];
}

// The caller holds the shard's mutex. The index goes first, as its keys view text owned by the
// list.
void PageCache::clear(Shard& shard) {
  shard.index.clear();
  shard.lru.clear();
  shard.bytes = 0;
}

std::shared_ptr<const std::string> PageCache::Get(
    const std::shared_ptr<const core::IndexTree>& tree, const std::string& key) {
  if (!tree) return nullptr;
  Shard& shard = shardFor(key);
  std::lock_guard lock(shard.mu);
  if (!sameTree(shard.tree, tree)) return nullptr;
  auto it = shard.index.find(key);
  if (it == shard.index.end()) return nullptr;
  // Splicing moves the node without invalidating the iterator or the key view in the index.
  shard.lru.splice(shard.lru.begin(), shard.lru, it->second);
  return it->second->page;
}

void PageCache::Put(const std::shared_ptr<const core::IndexTree>& tree, const std::string& key,
                    std::shared_ptr<const std::string> page) {
  if (!tree || !page) return;
  const size_t cost = key.size() + page->size();
  // Ensures that the eviction loop below can always make room, at the latest when the list is
  // empty.
  if (page->size() > max_page_bytes_ || cost > shard_capacity_) return;
  Shard& shard = shardFor(key);
  std::lock_guard lock(shard.mu);
  if (!sameTree(shard.tree, tree)) {
    clear(shard);
    shard.tree = tree;
  }
  if (auto it = shard.index.find(key); it != shard.index.end()) {
    auto node = it->second;
    shard.bytes -= node->key.size() + node->page->size();
    // The list node owns the key text the map views, so it goes after the map entry.
    shard.index.erase(it);
    shard.lru.erase(node);
  }
  while (!shard.lru.empty() && shard.bytes + cost > shard_capacity_) {
    const Entry& last = shard.lru.back();
    shard.bytes -= last.key.size() + last.page->size();
    shard.index.erase(last.key);
    shard.lru.pop_back();
  }
  shard.lru.push_front(Entry{key, std::move(page)});
  // The map must view the key stored in the list, not the caller's string, which may die sooner.
  shard.index.emplace(shard.lru.front().key, shard.lru.begin());
  shard.bytes += cost;
}

size_t PageCache::SizeBytes() const {
  size_t total = 0;
  for (const auto& shard : shards_) {
    std::lock_guard lock(shard->mu);
    total += shard->bytes;
  }
  return total;
}

}  // namespace tarnwick::webserver
