// The server's open connections, so that clients can never use up its file descriptors.
//
// Every connection registers itself with a way to close it. When more connections are open than
// the limit (the descriptor limit less a reserve for the server's own files and listings), the
// connections that have waited longest for a request are closed first, so a new visitor is still
// served. A connection that is being answered, or whose refresh runs, is never closed this way:
// it waits for the server, not for its client.
//
// Thread safety: all members may be called from any thread. The close function of an entry is
// called with no lock held and must itself be safe from any thread (it posts to the strand).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace tarnwick::webserver {

class ConnectionRegistry {
 public:
  struct Entry;
  using Handle = std::list<Entry>::iterator;

  explicit ConnectionRegistry(size_t limit) : limit_(limit) {}

  // The limit for this process: its open-file limit less a reserve of an eighth (at least 32).
  static size_t LimitFromDescriptors();

  Handle Add(std::function<void()> close);
  void Remove(Handle handle);
  // Marks the connection as waiting for its client's request (from now on), or as busy.
  void SetWaiting(Handle handle, bool waiting);

  // Closes the connections that have waited longest until at most `limit - headroom` remain open
  // (or no waiting one is left). Returns how many were closed.
  size_t Trim(size_t headroom = 0);
  // Closes up to `count` of the connections that have waited longest, whatever the limit (the
  // process ran out of descriptors). Returns how many were closed.
  size_t Shed(size_t count);

  // Open connections, not counting those already asked to close.
  size_t Size() const;
  // Of those, the ones waiting for their client's request.
  size_t Waiting() const;
  size_t Limit() const { return limit_; }

 private:
  size_t closeLongestWaiting(std::unique_lock<std::mutex>& lock, size_t count);

  const size_t limit_;
  mutable std::mutex mu_;
  std::list<Entry> entries_;  // guarded by mu_
  size_t open_ = 0;           // entries not closing; guarded by mu_
  uint64_t sequence_ = 0;     // guarded by mu_
};

struct ConnectionRegistry::Entry {
  std::function<void()> close;
  bool waiting = false;
  bool closing = false;  // asked to close; not counted again
  uint64_t since = 0;    // when it began to wait, as a sequence number (ties are impossible)
};

}  // namespace tarnwick::webserver
