/*
 * Finds rendered pages by tree and key, and lets one caller build a missing page while others wait
 * for it. A key hashes to one shard, whose list holds entries in order of use and whose index
 * points into that list; compressed-only pages go to the single large shard through the same find
 * and put. GetOrBuild registers a flight in the key's shard, builds without holding a lock, stores
 * the page and then removes the flight. clear expects its caller to hold the shard's mutex, while
 * find and put take it themselves.
 */
#include "site/page_cache.h"

#include <functional>

namespace tarnwick::site {
namespace {

bool sameTree(const std::weak_ptr<const core::IndexTree>& a,
              const std::shared_ptr<const core::IndexTree>& b) {
  // Two pointers have the same owner when neither orders before the other. An empty weak_ptr and a
  // null shared_ptr match this way too, and expired() rules that pair out.
  return !a.owner_before(b) && !b.owner_before(a) && !a.expired();
}

bool fresh(const PageCache::PagePtr& page) {
  return page->fresh_until == std::chrono::system_clock::time_point::max() ||
         std::chrono::system_clock::now() < page->fresh_until;
}

}  // namespace

// The division rounds down: 100 bytes over 8 shards give 12 each. The initializer handles zero
// shards itself because it runs before the body.
PageCache::PageCache(size_t capacityBytes, size_t maxPageBytes, size_t shards,
                     size_t largeCapacityBytes)
    : shard_capacity_(capacityBytes / (shards == 0 ? 1 : shards)),
      max_page_bytes_(maxPageBytes),
      large_capacity_(largeCapacityBytes) {
  if (shards == 0) shards = 1;
  shards_.reserve(shards);
  for (size_t i = 0; i < shards; ++i) shards_.push_back(std::make_unique<Shard>());
}

PageCache::Shard& PageCache::shardFor(const std::string& key) {
  return *shards_[std::hash<std::string>{}(key) % shards_.size()];
}

void PageCache::clear(Shard& shard) {
  // The index goes first, since its keys are views of text owned by lru. Flights stay, as their
  // builders and waiters still use them.
  shard.index.clear();
  shard.lru.clear();
  shard.bytes = 0;
}

PageCache::PagePtr PageCache::find(Shard& shard, const std::shared_ptr<const core::IndexTree>& tree,
                                   const std::string& key) {
  std::lock_guard lock(shard.mu);
  if (!sameTree(shard.tree, tree)) return nullptr;
  auto it = shard.index.find(key);
  if (it == shard.index.end() || !fresh(it->second->page)) return nullptr;
  // splice relinks the node without moving it, so the iterator and key view in the index stay
  // valid.
  shard.lru.splice(shard.lru.begin(), shard.lru, it->second);
  return it->second->page;
}

PageCache::PagePtr PageCache::Get(const std::shared_ptr<const core::IndexTree>& tree,
                                  const std::string& key) {
  if (!tree) return nullptr;
  if (PagePtr page = find(shardFor(key), tree, key)) return page;
  return large_capacity_ ? find(large_, tree, key) : nullptr;
}

void PageCache::Put(const std::shared_ptr<const core::IndexTree>& tree, const std::string& key,
                    PagePtr page) {
  if (!tree || !page) return;
  if (page->CompressedOnly()) {
    put(large_, large_capacity_, tree, key, std::move(page));
    return;
  }
  if (page->size() > max_page_bytes_) return;
  put(shardFor(key), shard_capacity_, tree, key, std::move(page));
}

void PageCache::put(Shard& shard, size_t capacity,
                    const std::shared_ptr<const core::IndexTree>& tree, const std::string& key,
                    PagePtr page) {
  const size_t cost = key.size() + page->size();
  // Past this check a page fits an empty shard, so the eviction below can always make enough room.
  if (cost > capacity) return;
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
  // With a capacity of 100, 90 bytes held and a cost of 30, dropping a 25-byte entry leaves 65,
  // and 95 fits.
  while (!shard.lru.empty() && shard.bytes + cost > capacity) {
    const Entry& last = shard.lru.back();
    shard.bytes -= last.key.size() + last.page->size();
    shard.index.erase(last.key);
    shard.lru.pop_back();
  }
  shard.lru.push_front(Entry{key, std::move(page)});
  // The view must come from the stored entry, because the argument may not outlive this call.
  shard.index.emplace(shard.lru.front().key, shard.lru.begin());
  shard.bytes += cost;
}

// build must not ask for the same tree and key through GetOrBuild, as it would wait for its own
// result.
PageCache::PagePtr PageCache::GetOrBuild(const std::shared_ptr<const core::IndexTree>& tree,
                                         const std::string& key,
                                         const std::function<PagePtr()>& build) {
  if (PagePtr hit = Get(tree, key)) {
    hits_.fetch_add(1, std::memory_order_relaxed);
    return hit;
  }
  if (!tree) {
    misses_.fetch_add(1, std::memory_order_relaxed);
    return build();
  }
  Shard& shard = shardFor(key);
  std::shared_ptr<Flight> flight;
  std::promise<PagePtr> promise;
  bool leader = false;
  {
    std::lock_guard lock(shard.mu);
    if (sameTree(shard.tree, tree)) {  // another build may have finished since the miss
      if (auto it = shard.index.find(key); it != shard.index.end() && fresh(it->second->page)) {
        hits_.fetch_add(1, std::memory_order_relaxed);
        return it->second->page;
      }
    }
    // (A compressed-only page that landed since is not looked for: building it again is rare and
    // harmless, and the large tier's lock is never taken under a shard's.)
    auto it = shard.flights.find(key);
    if (it != shard.flights.end() && sameTree(it->second->tree, tree)) {
      flight = it->second;
    } else {
      flight = std::make_shared<Flight>(Flight{tree, promise.get_future().share()});
      // This may replace a flight for another tree; its waiters hold their own pointer to it and
      // still get their result.
      shard.flights[key] = flight;
      leader = true;
    }
  }
  (leader ? misses_ : hits_).fetch_add(1, std::memory_order_relaxed);
  if (!leader) return flight->result.get();  // rethrows the leader's exception

  auto land = [&] {
    std::lock_guard lock(shard.mu);
    auto it = shard.flights.find(key);
    // The slot may by now belong to a build for another tree, which must stay.
    if (it != shard.flights.end() && it->second == flight) shard.flights.erase(it);
  };
  PagePtr page;
  try {
    page = build();
  } catch (...) {
    land();
    promise.set_exception(std::current_exception());
    throw;
  }
  Put(tree, key, page);
  // A kept page has to be in the cache before its flight disappears, or a request in between would
  // build it again.
  land();
  promise.set_value(page);
  return page;
}

size_t PageCache::SizeBytes() const {
  size_t total = 0;
  // Locks are taken one at a time, so the sum is no snapshot while other threads store pages.
  for (const auto& shard : shards_) {
    std::lock_guard lock(shard->mu);
    total += shard->bytes;
  }
  std::lock_guard lock(large_.mu);
  return total + large_.bytes;
}

}  // namespace tarnwick::site
