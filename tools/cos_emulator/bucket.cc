/*
 * Stores objects as fixed-size records whose offsets point into one text arena, and formats their
 * times and ETags for output. LoadObjectsFile fills a bucket through Add, and Seal must follow:
 * the lookups are binary searches and rely on its sorted order. FirstAfter finds where a listing
 * resumes, PastPrefix jumps over a run of keys that share a prefix, and At turns an index into a
 * view of the object. ETags are computed from key and size when needed rather than stored.
 */
#include "cos_emulator/bucket.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>

#include "utils/time_text.h"

namespace tarnwick::cos_emulator {
namespace {

// 2024-01-01T00:00:00Z: the time of file objects that give none.
constexpr int64_t kDefaultMtime = 1704067200;

// Each step can be undone (an addition, xors with a right shift, products with odd constants), so
// two different inputs never give the same output.
uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Stable across runs and builds (unlike std::hash), eight bytes at a time.
uint64_t hashKey(std::string_view key) {
  // Starting from the length keeps apart keys that differ just in trailing zero bytes, which the
  // zero-padded tail below would otherwise make equal.
  uint64_t h = key.size();
  size_t i = 0;
  for (; i + 8 <= key.size(); i += 8) {
    uint64_t word;
    // memcpy, because the position in the key need not be aligned for a uint64_t.
    std::memcpy(&word, key.data() + i, 8);
    h = mix(h ^ word);
  }
  uint64_t tail = 0;
  // The last 0 to 7 bytes: an 11-byte key has one full word above and 3 bytes here.
  std::memcpy(&tail, key.data() + i, key.size() - i);
  return mix(h ^ tail);
}

}  // namespace

void AppendTime(std::string& out, int64_t unix_seconds) {
  // Civil date from days since 1970-01-01 (H. Hinnant's days_from_civil, inverted).
  int64_t days = unix_seconds >= 0 ? unix_seconds / 86400 : (unix_seconds - 86399) / 86400;
  // The days are rounded down, not toward zero, so secs stays within 0..86399 before 1970 too: -1
  // gives days -1 and secs 86399, which is 23:59:59 of the day before.
  int64_t secs = unix_seconds - days * 86400;
  // Counts from 0000-03-01. With years that begin in March the leap day comes last, so the month
  // arithmetic below needs no leap-year case. Example: 1704067200 is day 19723, z 739191, era 5,
  // doe 8706, yoe 23, doy 306, mp 10, which is 2024-01-01.
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, hence the 1 added.
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[] = "0000-00-00T00:00:00.000Z";
  auto put = [&text](int pos, int64_t value, int width) {
    // Fills digits from the right and leaves the separators and the ".000Z" of the template alone.
    // Digits beyond the width are dropped.
    for (int i = width - 1; i >= 0; --i, value /= 10)
      text[pos + i] = static_cast<char>('0' + value % 10);
  };
  put(0, year, 4);
  put(5, month, 2);
  put(8, day, 2);
  put(11, secs / 3600, 2);
  put(14, secs / 60 % 60, 2);
  put(17, secs % 60, 2);
  out.append(text, sizeof text - 1);
}

// The time has no part in the seed, so replacing an object by one of equal size keeps its ETag.
uint64_t EtagSeed(std::string_view key, int64_t size) {
  return hashKey(key) ^ static_cast<uint64_t>(size);
}

int64_t ModifiedSeconds(const ObjectView& object) {
  if (object.last_modified_text.empty()) return object.mtime;
  auto parsed = utils::ParseRfc3339(object.last_modified_text);
  return parsed ? parsed->time_since_epoch().count() : object.mtime;
}

void AppendLastModified(std::string& out, const ObjectView& object) {
  if (object.last_modified_text.empty()) {
    AppendTime(out, object.mtime);
  } else {
    // The text goes out as given, even when ModifiedSeconds cannot parse it and falls back to
    // mtime.
    out += object.last_modified_text;
  }
}

void AppendEtag(std::string& out, const ObjectView& object) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char text[32];
  // Two 64-bit halves make the 32 digits. The shift runs from 60 down to 0, so the highest digit
  // of each half comes first.
  uint64_t parts[2] = {mix(object.etag_seed), mix(object.etag_seed + 1)};
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < 16; ++i) text[p * 16 + i] = kDigits[(parts[p] >> (60 - 4 * i)) & 0xf];
  }
  out.append(text, sizeof text);
}

void Bucket::Add(std::string_view key, int64_t size, int64_t mtime,
                 std::string_view last_modified) {
  // Records hold offsets rather than pointers because the arena may move as it grows. For the same
  // reason a view obtained from At or KeyAt must not be used after a further Add or Seal.
  Record record{};
  record.key_offset = arena_.size();
  record.key_size = static_cast<uint32_t>(key.size());
  arena_.append(key);
  record.time_offset = arena_.size();
  record.time_size = static_cast<uint32_t>(last_modified.size());
  arena_.append(last_modified);
  record.size = size;
  record.mtime = mtime;
  objects_.push_back(record);
}

void Bucket::Reserve(size_t count, size_t text_bytes) {
  objects_.reserve(objects_.size() + count);
  arena_.reserve(arena_.size() + text_bytes);
}

void Bucket::Seal() {
  auto key_of = [this](const Record& r) { return text(r.key_offset, r.key_size); };
  // Equal keys stay in the order they were added (offsets grow with each Add): the first wins.
  std::sort(objects_.begin(), objects_.end(), [&](const Record& a, const Record& b) {
    int order = key_of(a).compare(key_of(b));
    return order != 0 ? order < 0 : a.key_offset < b.key_offset;
  });
  // unique keeps the first record of each run of equal keys, which the offset tie-break made the
  // earliest added. The text of the dropped ones stays in the arena until the rebuild below leaves
  // it out.
  auto last = std::unique(objects_.begin(), objects_.end(),
                          [&](const Record& a, const Record& b) { return key_of(a) == key_of(b); });
  objects_.erase(last, objects_.end());
  objects_.shrink_to_fit();

  // Lay the text out in key order: a page then reads one contiguous stretch of memory.
  std::string sorted;
  sorted.reserve(arena_.size());
  for (Record& r : objects_) {
    // Both views point into the old arena, so they are taken before the record's offsets are
    // overwritten, and arena_ is replaced after the loop, not during it.
    std::string_view key = key_of(r);
    std::string_view time = text(r.time_offset, r.time_size);
    r.key_offset = sorted.size();
    sorted.append(key);
    r.time_offset = sorted.size();
    sorted.append(time);
  }
  arena_ = std::move(sorted);
}

std::string_view Bucket::KeyAt(size_t index) const {
  const Record& r = objects_[index];
  return text(r.key_offset, r.key_size);
}

ObjectView Bucket::At(size_t index) const {
  const Record& r = objects_[index];
  ObjectView view;
  view.key = text(r.key_offset, r.key_size);
  view.size = r.size;
  view.last_modified_text = text(r.time_offset, r.time_size);
  view.mtime = r.mtime;
  view.etag_seed = EtagSeed(view.key, r.size);
  return view;
}

size_t Bucket::FirstAfter(std::string_view prefix, std::string_view marker) const {
  auto less = [this](const Record& r, std::string_view key) {
    return text(r.key_offset, r.key_size) < key;
  };
  auto from_prefix = std::lower_bound(objects_.begin(), objects_.end(), prefix, less);
  auto from_marker = std::upper_bound(objects_.begin(), objects_.end(), marker,
                                      [this](std::string_view key, const Record& r) {
                                        return key < text(r.key_offset, r.key_size);
                                      });
  // Both bounds must hold, so the later one decides. With keys a/1, a/2, b/1 and marker a/1,
  // prefix "a/" gives max(0, 1) = 1 and prefix "b/" gives max(2, 1) = 2. The key found need not
  // begin with the prefix; the caller has to check that.
  return static_cast<size_t>(std::max(from_prefix, from_marker) - objects_.begin());
}

size_t Bucket::Find(std::string_view key) const {
  auto it = std::lower_bound(
      objects_.begin(), objects_.end(), key,
      [this](const Record& r, std::string_view k) { return text(r.key_offset, r.key_size) < k; });
  // lower_bound stops at the first key not less than the one sought, which may be a different key.
  if (it == objects_.end() || text(it->key_offset, it->key_size) != key) return objects_.size();
  return static_cast<size_t>(it - objects_.begin());
}

size_t Bucket::PastPrefix(size_t from, std::string_view prefix) const {
  // Needs the matching keys, if any, to start right at `from`. Keys before low match and keys from
  // high on do not. With a run at 4..6 of 10 objects and from 4, mid is 7, 5, then 6, and the
  // result is 7.
  size_t low = from, high = objects_.size();
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    if (KeyAt(mid).starts_with(prefix)) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

// Stops at the first bad line, but objects added before it remain in the bucket. Sealing is left
// to the caller.
Status LoadObjectsFile(const std::string& path, Bucket& bucket) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error(fmt::format("cannot open objects file {}", path));
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    std::string_view rest(line);
    size_t tab = rest.find('\t');
    if (tab == std::string_view::npos) {
      return Error(fmt::format("{}:{}: want key<TAB>size[<TAB>last-modified]", path, number));
    }
    std::string_view key = rest.substr(0, tab);
    if (key.empty()) return Error(fmt::format("{}:{}: empty key", path, number));
    rest.remove_prefix(tab + 1);
    size_t tab2 = rest.find('\t');
    std::string_view size_text = rest.substr(0, tab2);
    std::string_view time_text = tab2 == std::string_view::npos ? "" : rest.substr(tab2 + 1);
    int64_t size = 0;
    auto [ptr, ec] = std::from_chars(size_text.data(), size_text.data() + size_text.size(), size);
    // from_chars accepts a minus sign, hence the separate test for negative sizes. The time text
    // is passed on unchecked.
    if (ec != std::errc() || ptr != size_text.data() + size_text.size() || size < 0) {
      return Error(fmt::format("{}:{}: invalid size \"{}\"", path, number, size_text));
    }
    bucket.Add(key, size, kDefaultMtime, time_text);
  }
  return Ok();
}

}  // namespace tarnwick::cos_emulator
