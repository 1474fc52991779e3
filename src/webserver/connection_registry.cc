/*
 * Keeps a locked list of open connections and closes the ones that have waited longest when there
 * are too many. Trim and Shed both choose entries through closeLongestWaiting, which marks them
 * and calls their close functions; an entry stays listed until Remove erases it. The open count
 * drops at whichever of the two comes first, so an entry is not subtracted twice.
 */
#include "webserver/connection_registry.h"

#include <sys/resource.h>

#include <algorithm>
#include <vector>

namespace tarnwick::webserver {

size_t ConnectionRegistry::LimitFromDescriptors() {
  rlimit limit{};
  size_t files = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    files = static_cast<size_t>(limit.rlim_cur);
  } else if (limit.rlim_cur == RLIM_INFINITY) {
    files = 1 << 20;
  }
  // With 1024 files the reserve is 128 and the limit 896; with 40 the reserve of 32 would leave 8,
  // so the floor of 16 applies.
  const size_t reserve = std::max<size_t>(32, files / 8);
  return files > reserve + 16 ? files - reserve : 16;
}

ConnectionRegistry::Handle ConnectionRegistry::Add(std::function<void()> close) {
  std::lock_guard lock(mu_);
  entries_.push_back(Entry{std::move(close), false, false, ++sequence_});
  ++open_;
  return std::prev(entries_.end());
}

void ConnectionRegistry::Remove(Handle handle) {
  std::lock_guard lock(mu_);
  if (!handle->closing) --open_;
  entries_.erase(handle);
}

void ConnectionRegistry::SetWaiting(Handle handle, bool waiting) {
  std::lock_guard lock(mu_);
  handle->waiting = waiting;
  // A fresh number each time waiting begins puts the connection at the back of the closing order.
  if (waiting) handle->since = ++sequence_;
}

size_t ConnectionRegistry::Trim(size_t headroom) {
  std::unique_lock lock(mu_);
  const size_t target = limit_ > headroom ? limit_ - headroom : 0;
  if (open_ <= target) return 0;  // the usual case: no walk
  return closeLongestWaiting(lock, open_ - target);
}

size_t ConnectionRegistry::Shed(size_t count) {
  std::unique_lock lock(mu_);
  return closeLongestWaiting(lock, count);
}

size_t ConnectionRegistry::closeLongestWaiting(std::unique_lock<std::mutex>& lock, size_t count) {
  std::vector<Entry*> waiting;
  for (Entry& e : entries_) {
    if (!e.closing && e.waiting) waiting.push_back(&e);
  }
  count = std::min(count, waiting.size());
  std::partial_sort(waiting.begin(), waiting.begin() + static_cast<ptrdiff_t>(count), waiting.end(),
                    [](const Entry* a, const Entry* b) { return a->since < b->since; });
  // Copied out because, once the lock is released, Remove may erase an entry and leave its pointer
  // in `waiting` dangling.
  std::vector<std::function<void()>> to_close;
  for (size_t i = 0; i < count; ++i) {
    waiting[i]->closing = true;
    --open_;
    to_close.push_back(waiting[i]->close);
  }
  lock.unlock();
  for (auto& close : to_close) close();
  return to_close.size();
}

size_t ConnectionRegistry::Waiting() const {
  std::lock_guard lock(mu_);
  return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(),
                                           [](const Entry& e) { return e.waiting && !e.closing; }));
}

size_t ConnectionRegistry::Size() const {
  std::lock_guard lock(mu_);
  return open_;
}

}  // namespace tarnwick::webserver
