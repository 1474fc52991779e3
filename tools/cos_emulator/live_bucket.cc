/*
 * Serves lookups, listings and edits from two sorted sources: a sealed base and a small map of
 * changes laid over it. A listing takes a Reader, gets a Cursor from it and steps that forward;
 * the cursor holds one position in each source and works out after every move which of the two is
 * current. Edits write only to the map, where an entry hides the base's object of the same key.
 * The private put, remove and find take no lock, so whoever calls them must already hold it.
 */
#include "cos_emulator/live_bucket.h"

#include <utility>

#include "utils/time_text.h"

namespace tarnwick::cos_emulator {
namespace {

// The least text above every text that begins with `prefix`; empty when there is none (the
// prefix is all 0xff bytes).
std::string prefixEnd(std::string_view prefix) {
  std::string end(prefix);
  while (!end.empty() && static_cast<unsigned char>(end.back()) == 0xff) end.pop_back();
  // The last byte left is below 0xff, so adding one cannot wrap: "ab\xff" is cut to "ab" and
  // becomes "ac".
  if (!end.empty()) end.back() = static_cast<char>(static_cast<unsigned char>(end.back()) + 1);
  return end;
}

}  // namespace

ObjectView LiveBucket::changed(const Overlay::value_type& change) {
  const Entry& entry = change.second;
  ObjectView view;
  view.key = change.first;
  view.size = entry.size;
  view.last_modified_text = entry.last_modified;
  view.mtime = entry.mtime;
  view.etag_seed = EtagSeed(view.key, entry.size);
  return view;
}

// ---- Cursor.

LiveBucket::Cursor::Cursor(const Bucket& base, const Overlay& overlay, size_t base_at,
                           Overlay::const_iterator change)
    : base_(&base), overlay_(&overlay), base_at_(base_at), change_(change) {
  settle();
}

// Leaves both flags false when the base's object is current. With base a, b, c and changes "b
// removed" and "d added", the walk gives a, c, d; an exhausted base counts as greater, which lets
// d through.
void LiveBucket::Cursor::settle() {
  for (;;) {
    from_change_ = shadows_ = false;
    if (change_ == overlay_->end()) return;
    const int order =
        base_at_ == base_->size() ? 1 : base_->KeyAt(base_at_).compare(change_->first);
    if (order < 0) return;
    shadows_ = order == 0;
    if (!change_->second.removed) {
      from_change_ = true;
      return;
    }
    ++change_;
    // The removed object has to be passed together with its mark, or the next round would list it.
    if (shadows_) ++base_at_;
  }
}

std::string_view LiveBucket::Cursor::key() const {
  return from_change_ ? std::string_view(change_->first) : base_->KeyAt(base_at_);
}

ObjectView LiveBucket::Cursor::object() const {
  return from_change_ ? changed(*change_) : base_->At(base_at_);
}

void LiveBucket::Cursor::Next() {
  if (from_change_) {
    ++change_;
    // Both positions stand on the same key here; moving only the change would list the replaced
    // object next.
    if (shadows_) ++base_at_;
  } else {
    ++base_at_;
  }
  settle();
}

void LiveBucket::Cursor::SkipPrefix(std::string_view prefix) {
  base_at_ = base_->PastPrefix(base_at_, prefix);
  const std::string end = prefixEnd(prefix);
  // No text sorts above a prefix of 0xff bytes, so no change can follow it and the overlay is
  // finished.
  change_ = end.empty() ? overlay_->end() : overlay_->lower_bound(end);
  settle();
}

// ---- Reader.

LiveBucket::Reader::Reader(const LiveBucket& bucket) : bucket_(bucket) {
  // Released once the shared lock is taken, which then stays until the destructor. A thread must
  // not make a change while its own Reader lives: it would wait for itself.
  std::lock_guard turnstile(bucket.turnstile_);
  bucket.lock_.lock_shared();
}

// When prefix and marker are equal the marker's rule wins, so an object named exactly like the
// marker is left out.
LiveBucket::Cursor LiveBucket::Reader::FirstAfter(std::string_view prefix,
                                                  std::string_view marker) const {
  const Overlay& overlay = bucket_.overlay_;
  // Of "the first key >= prefix" and "the first key > marker" the later one.
  auto change = prefix > marker ? overlay.lower_bound(prefix) : overlay.upper_bound(marker);
  return Cursor(bucket_.base_, overlay, bucket_.base_.FirstAfter(prefix, marker), change);
}

std::optional<ObjectView> LiveBucket::Reader::Find(std::string_view key) const {
  return bucket_.find(key);
}

// ---- Changes.

std::unique_lock<std::shared_mutex> LiveBucket::lockForChange() {
  // Kept until the exclusive lock is owned, so new Readers stop here while the existing ones
  // drain.
  std::lock_guard turnstile(turnstile_);
  return std::unique_lock(lock_);
}

void LiveBucket::Put(std::string_view key, int64_t size, std::string_view last_modified,
                     int64_t now) {
  auto lock = lockForChange();
  put(key, size, last_modified, now);
}

bool LiveBucket::Remove(std::string_view key) {
  auto lock = lockForChange();
  return remove(key);
}

// Later changes see earlier ones: putting a new key and then removing it in one batch counts one
// put and one removal.
ChangeCounts LiveBucket::Apply(const std::vector<Change>& changes, int64_t now) {
  ChangeCounts counts;
  auto lock = lockForChange();
  for (const Change& change : changes) {
    if (change.kind == Change::Kind::kPut) {
      put(change.key, change.size, change.last_modified, now);
      ++counts.put;
    } else if (remove(change.key)) {
      ++counts.removed;
    } else {
      ++counts.absent;
    }
  }
  return counts;
}

std::optional<ObjectView> LiveBucket::find(std::string_view key) const {
  if (auto it = overlay_.find(key); it != overlay_.end()) {
    // The search must end at a mark; going on to the base would bring the removed object back.
    if (it->second.removed) return std::nullopt;
    return changed(*it);
  }
  const size_t index = base_.Find(key);
  if (index == base_.size()) return std::nullopt;
  return base_.At(index);
}

void LiveBucket::put(std::string_view key, int64_t size, std::string_view last_modified,
                     int64_t now) {
  Entry entry;
  entry.size = size;
  entry.last_modified = last_modified;
  if (!last_modified.empty()) {
    auto parsed = utils::ParseRfc3339(last_modified);
    // Text that does not parse is still stored as given; only mtime falls back to the clock.
    entry.mtime = parsed ? parsed->time_since_epoch().count() : now;
  } else {
    entry.mtime = now;
    // With now = 100, replacing an object of time 100 gives 101, and one of time 105 gives 106. A
    // removed key is not found, so adding it again takes plain `now`.
    if (auto replaced = find(key); replaced && ModifiedSeconds(*replaced) >= now) {
      entry.mtime = ModifiedSeconds(*replaced) + 1;
    }
  }
  overlay_.insert_or_assign(std::string(key), std::move(entry));
}

bool LiveBucket::remove(std::string_view key) {
  const bool in_base = base_.Find(key) != base_.size();
  Entry mark;
  mark.removed = true;
  auto it = overlay_.find(key);
  if (it != overlay_.end()) {
    if (it->second.removed) return false;
    // A key the base never had needs no mark: the change goes and the key with it.
    if (in_base) {
      it->second = std::move(mark);
    } else {
      overlay_.erase(it);
    }
    return true;
  }
  if (!in_base) return false;
  // The base cannot be altered, so its object is hidden by a mark instead.
  overlay_.emplace(std::string(key), std::move(mark));
  return true;
}

}  // namespace tarnwick::cos_emulator
