// The emulator's object store: every object of the bucket, sorted by key in byte order.
//
// Keys and last-modified texts live in one arena so that a million objects stay compact.
// Thread safety: built once before serving, then only read (any number of threads). What changes
// while the emulator serves lives beside it (live_bucket.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.h"

namespace tarnwick::cos_emulator {

// One object as it is served: views into the bucket, no allocation.
struct ObjectView {
  std::string_view key;
  int64_t size = 0;
  std::string_view last_modified_text;  // as given by the objects file; empty: use mtime
  int64_t mtime = 0;                    // Unix seconds
  uint64_t etag_seed = 0;
};

// Appends the object's LastModified text (2024-01-02T03:04:05.000Z when derived from mtime).
void AppendLastModified(std::string& out, const ObjectView& object);
// Appends the object's ETag: 32 lower-case hex digits, without quotes.
void AppendEtag(std::string& out, const ObjectView& object);
// Appends Unix seconds as 2024-01-02T03:04:05.000Z (UTC, without gmtime's time-zone lock).
void AppendTime(std::string& out, int64_t unix_seconds);
// The seed of an object's ETag: its content is made of key and size, so is its tag.
uint64_t EtagSeed(std::string_view key, int64_t size);
// The object's time in Unix seconds: its last-modified text when that reads as RFC 3339, else
// its mtime.
int64_t ModifiedSeconds(const ObjectView& object);

class Bucket {
 public:
  // Collects objects; Seal() sorts them and drops duplicate keys (the first one added wins).
  // `last_modified` empty means a text derived from `mtime` (Unix seconds).
  void Add(std::string_view key, int64_t size, int64_t mtime, std::string_view last_modified = {});
  void Seal();
  // Makes room for `count` more objects with about `text_bytes` of key text.
  void Reserve(size_t count, size_t text_bytes);

  size_t size() const { return objects_.size(); }
  ObjectView At(size_t index) const;
  std::string_view KeyAt(size_t index) const;

  // Index of the first key strictly after `marker` that is >= `prefix`; size() if none.
  size_t FirstAfter(std::string_view prefix, std::string_view marker) const;
  // Index of `key`, or size() when it is not listed.
  size_t Find(std::string_view key) const;
  // The index after the run of keys from `from` on that begin with `prefix` (such keys are
  // contiguous in byte order).
  size_t PastPrefix(size_t from, std::string_view prefix) const;

 private:
  struct Record {
    uint64_t key_offset;
    uint64_t time_offset;
    uint32_t key_size;
    uint32_t time_size;  // 0: derive the text from mtime
    int64_t size;
    int64_t mtime;
  };
  std::string_view text(uint64_t offset, uint32_t size) const {
    return std::string_view(arena_).substr(offset, size);
  }
  std::string arena_;
  std::vector<Record> objects_;
};

// Adds the objects of a text file: one per line, key TAB size [TAB last-modified]. Keys may hold
// blanks; a trailing CR is ignored; empty lines are skipped.
Status LoadObjectsFile(const std::string& path, Bucket& bucket);

}  // namespace tarnwick::cos_emulator
