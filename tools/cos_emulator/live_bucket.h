// The bucket as the emulator serves it: the sealed base (bucket.h) and the changes made to it
// while it serves (control requests, control.h), merged in byte order.
//
// The base of up to many millions of objects stays as it was sealed; the changes live beside it
// in a small ordered map, key -> the object listed now, or a mark that the base's object of that
// key is gone. A listing walks both side by side (Cursor). So a change copies nothing of the base,
// memory grows only with the keys changed, and while nothing has changed a listing pays one
// comparison per object.
//
// Thread safety: any number of threads may read and change at once. A Reader holds a shared lock
// for its life, so a page selected and written under one Reader sees one state of the bucket; a
// change takes the lock exclusively. Readers that arrive while a change waits queue behind it, so
// a stream of listings cannot hold a change off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cos_emulator/bucket.h"

namespace tarnwick::cos_emulator {

// One change of a batch.
struct Change {
  enum class Kind { kPut, kRemove };
  Kind kind = Kind::kPut;
  std::string key;
  int64_t size = 0;           // kPut only
  std::string last_modified;  // kPut only: RFC 3339 text, served as given; empty: the clock
};

// What a batch did; removals of keys that were not listed count as absent.
struct ChangeCounts {
  size_t put = 0;
  size_t removed = 0;
  size_t absent = 0;
};

class LiveBucket {
  struct Entry {
    bool removed = false;  // the base's object of this key is gone
    int64_t size = 0;
    int64_t mtime = 0;          // Unix seconds
    std::string last_modified;  // as given; empty: written from mtime
  };
  using Overlay = std::map<std::string, Entry, std::less<>>;

 public:
  // `base` must be sealed.
  explicit LiveBucket(Bucket base) : base_(std::move(base)) {}
  LiveBucket(const LiveBucket&) = delete;
  LiveBucket& operator=(const LiveBucket&) = delete;

  // Adds or replaces `key`. An empty `last_modified` (otherwise a valid RFC 3339 time) stands for
  // `now` (Unix seconds), or for one second after the replaced object's time when that is not
  // before `now`: a replaced object always shows a later LastModified.
  void Put(std::string_view key, int64_t size, std::string_view last_modified, int64_t now);
  // Removes `key`; false when it is not listed.
  bool Remove(std::string_view key);
  // Makes every change in order under one lock: no Reader sees some without the rest.
  ChangeCounts Apply(const std::vector<Change>& changes, int64_t now);

  // The objects in byte order from a position on. Valid while its Reader lives; views it hands
  // out too.
  class Cursor {
   public:
    bool done() const { return base_at_ == base_->size() && change_ == overlay_->end(); }
    // The current object; not when done().
    std::string_view key() const;
    ObjectView object() const;
    void Next();
    // Moves past every key that begins with `prefix`, which the current key does.
    void SkipPrefix(std::string_view prefix);

   private:
    friend class LiveBucket;
    Cursor(const Bucket& base, const Overlay& overlay, size_t base_at,
           Overlay::const_iterator change);
    // Steps over removal marks until the current object is a listed one (or the end).
    void settle();

    const Bucket* base_;
    const Overlay* overlay_;
    size_t base_at_;
    Overlay::const_iterator change_;
    bool from_change_ = false;  // the current object is *change_ ...
    bool shadows_ = false;      // ... and replaces the base's object at base_at_
  };

  // A consistent view of the bucket: holds the shared lock until it is destroyed.
  class Reader {
   public:
    ~Reader() { bucket_.lock_.unlock_shared(); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The first object after `marker` (exclusive) whose key is >= `prefix`.
    Cursor FirstAfter(std::string_view prefix, std::string_view marker) const;
    std::optional<ObjectView> Find(std::string_view key) const;

   private:
    friend class LiveBucket;
    explicit Reader(const LiveBucket& bucket);
    const LiveBucket& bucket_;
  };
  Reader Read() const { return Reader(*this); }

 private:
  // Callers hold the lock exclusively.
  void put(std::string_view key, int64_t size, std::string_view last_modified, int64_t now);
  bool remove(std::string_view key);
  std::optional<ObjectView> find(std::string_view key) const;
  // The object a change lists (not a removal mark).
  static ObjectView changed(const Overlay::value_type& change);
  // Takes the lock exclusively, ahead of Readers that arrive meanwhile.
  std::unique_lock<std::shared_mutex> lockForChange();

  const Bucket base_;
  Overlay overlay_;
  mutable std::shared_mutex lock_;
  // Held by a change while it waits for the lock, and by a Reader while it takes its share.
  mutable std::mutex turnstile_;
};

}  // namespace tarnwick::cos_emulator
