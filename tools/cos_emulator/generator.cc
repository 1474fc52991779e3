#include "cos_emulator/generator.h"

#include <fmt/format.h>

#include <array>
#include <iterator>
#include <string>
#include <utility>

namespace tarnwick::cos_emulator {
namespace {

constexpr int64_t kEpoch2020 = 1577836800;
constexpr int64_t kFourYears = 4 * 365 * 86400;
constexpr int64_t kEpoch2023 = 1672531200;

// A bijection of the 64-bit integers: distinct indexes give distinct values, so a name that holds
// all 64 bits of mix(i) is unique without a check.
uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

template <typename List>
std::string_view pick(const List& list, uint64_t h) {
  return list[h % list.size()];
}

constexpr std::array<std::string_view, 16> kWords = {
    "sunset",  "harbour", "meadow", "granite", "lantern", "orchard", "glacier", "cobalt",
    "thistle", "ember",   "willow", "quartz",  "saffron", "tundra",  "juniper", "marble"};
constexpr std::array<std::string_view, 6> kTeams = {"finance",  "design",  "legal",
                                                    "research", "support", "platform"};

std::string_view word(uint64_t h) { return pick(kWords, h); }

// A size spread like real buckets: mostly small files, some large ones.
int64_t sizeFor(uint64_t h) {
  // The low three bits choose the class: one in eight below 1 KiB, three below 256 KiB, three
  // below 8 MiB and one below 4 GiB. Those bits also stay in the size, so the smallest class
  // yields multiples of 8, including 0.
  switch (h % 8) {
    case 0:
      return static_cast<int64_t>(h % 1024);
    case 1:
    case 2:
    case 3:
      return static_cast<int64_t>(h % (256 << 10));
    case 4:
    case 5:
    case 6:
      return static_cast<int64_t>(h % (8 << 20));
    default:
      return static_cast<int64_t>(h % (4LL << 30));
  }
}

// Appends the low `digits` hex digits of `value`, lower case, most significant first.
void appendHex(std::string& out, uint64_t value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int d = digits - 1; d >= 0; --d) out += kDigits[(value >> (4 * d)) & 0xf];
}

// Each shape appends the key of object `i` (h = mix(i)) to an empty `key`; the string is reused
// from object to object, so a key costs no allocation of its own.
using AppendKey = void (*)(std::string& key, uint64_t i, uint64_t h);

template <typename... Args>
void append(std::string& key, fmt::format_string<Args...> format, Args&&... args) {
  fmt::format_to(std::back_inserter(key), format, std::forward<Args>(args)...);
}

void flatKey(std::string& key, uint64_t i, uint64_t h) {
  append(key, "object-{:07}-{}.dat", i, word(h));
}

void deepKey(std::string& key, uint64_t i, uint64_t) {
  uint64_t dir = i / 16;
  for (int level = 0; level < 8; ++level) {
    append(key, "level{}-{}/", level, (dir >> (2 * (7 - level))) & 3);
  }
  append(key, "file-{:07}.txt", i);
}

void mixedKey(std::string& key, uint64_t i, uint64_t h) {
  uint64_t g = mix(h);
  switch (i % 10) {
    case 0:
    case 1:
    case 2:  // photos: wide folders by year, month and trip
      return append(key, "photos/{}/{:02}/trip-{}/IMG_{:07}_{}_{}.jpg", 2015 + h % 10, 1 + g % 12,
                    word(g >> 24), i, word(g >> 8), word(g >> 16));
    case 3:  // documents, four levels
      return append(key, "docs/{}/project-{:02}/drafts/report-{:07}-{}.pdf", kTeams[h % 6], g % 40,
                    i, word(g >> 8));
    case 4:  // logs by service and day
      return append(key, "logs/app-{}/2023-{:02}-{:02}/ingest/part-{:07}-{}.log.gz", h % 4,
                    1 + g % 12, 1 + (g >> 8) % 28, i, word(g >> 16));
    case 5:  // very wide folders: a tenth of all objects in ten folders
      return append(key, "backups/database/{}/snapshot-{:07}-{}-{}.tar.zst", 2015 + h % 10, i,
                    word(g), word(g >> 8));
    case 6:  // datasets, five levels
      return append(key, "datasets/set-{:02}/shard-{:02}/chunk/{}/{:07}.parquet", h % 50, g % 20,
                    word(g >> 8), i);
    case 7:  // blanks, plus signs and Chinese text
      return append(key, "照片/{} 春+夏/{} {}({:07}).jpg", 2018 + h % 6, word(g), word(g >> 8), i);
    case 8:  // a deep source tree
      return append(key, "src/module-{}/pkg/{}/internal/{}/file_{:07}.cc", h % 8, word(g),
                    word(g >> 8), i);
    default:  // a few loose files at the top level, the rest in shared folders
      if (i % 1000 == 9) return append(key, "{}-{}-notes-{:07}.txt", word(g), word(g >> 8), i);
      return append(key, "shared/{}/{}/meeting-notes-{:07}-{}.txt", kTeams[h % 6], word(g), i,
                    word(g >> 8));
  }
}

// Content-addressed names (a CDN's or an image host's store): 32 hex digits, no folders.
void hashedKey(std::string& key, uint64_t, uint64_t h) {
  static constexpr std::array<std::string_view, 6> kExtensions = {".jpg", ".png", ".webp",
                                                                  ".bin", ".mp4", ".pdf"};
  uint64_t g = mix(h);
  appendHex(key, h, 16);
  appendHex(key, g, 16);
  key += pick(kExtensions, g >> 7);
}

// A random (version 4) UUID whose bits hold all of h, so that the names are unique.
void appendUuid(std::string& key, uint64_t h) {
  uint64_t g = mix(h);
  appendHex(key, h >> 32, 8);
  key += '-';
  appendHex(key, h >> 16, 4);
  key += "-4";
  appendHex(key, h >> 4, 3);
  key += '-';
  appendHex(key, 8 | ((h >> 2) & 3), 1);  // the variant: 8, 9, a or b
  appendHex(key, g, 3);
  key += '-';
  appendHex(key, ((h & 3) << 46) | (g >> 18), 12);
}

// One huge folder of uploads under random names; one object in a thousand elsewhere.
void uuidKey(std::string& key, uint64_t i, uint64_t h) {
  if (i % 1000 != 0) {
    key += "uploads/";
    appendUuid(key, h);
    key += ".bin";
    return;
  }
  switch (i / 1000 % 4) {
    case 0:
      return append(key, "exports/daily-{:08}.csv", i);
    case 1:
      key += "thumbnails/";
      appendUuid(key, h);
      key += ".jpg";
      return;
    case 2:
      return append(key, "manifest-{:08}.json", i);
    default:
      return append(key, "tmp/upload-{:08}.part", i);
  }
}

// Log object i was written at this time: one every three seconds or so from 2023 on, so that the
// names sort by date and by i alike.
int64_t logTime(uint64_t i, uint64_t h) { return kEpoch2023 + static_cast<int64_t>(3 * i + h % 3); }

// Rotated logs of a fleet, all in one folder, named by the time they start:
// logs/app/2023-01-01T00:00:01Z-web-15-00000000.log.gz
void logsKey(std::string& key, uint64_t i, uint64_t h) {
  key += "logs/app/";
  AppendTime(key, logTime(i, h));  // 2023-01-01T00:00:01.000Z
  key.resize(key.size() - 5);
  append(key, "Z-web-{:02}-{:08}.log.gz", mix(h) % 16, i);
}

// Each log is uploaded when it is rotated, a little after the time in its name.
int64_t logsMtime(uint64_t i, uint64_t h) {
  return logTime(i, h) + 1 + static_cast<int64_t>(h % 60);
}

// A data lake's export: every key shares its first 45 bytes, a thousand partitions below them.
void prefixedKey(std::string& key, uint64_t, uint64_t h) {
  key += "data/warehouse/tenant-0001/exports/2024/part=";
  append(key, "{:03}/", mix(h) % 1000);
  appendHex(key, h, 16);
  key += ".parquet";
}

// Names in many scripts: two-byte Latin, Greek and Cyrillic letters (and an "é" written as "e"
// with a combining accent, as macOS sends it), three-byte Chinese, Japanese, Korean and Thai,
// four-byte emoji and CJK extension characters.
constexpr std::array<std::string_view, 9> kTwoByte = {
    "café", "résumé", "Größe", "Ñandú", "naïve", "Ελλάδα", "отчёт", "Привет", "cafe\xcc\x81"};
constexpr std::array<std::string_view, 10> kThreeByte = {
    "报告", "写真", "照片", "会议纪要", "東京", "서울", "データ", "ภาพถ่าย", "年度总结", "春　夏"};
constexpr std::array<std::string_view, 6> kFourByte = {"😀", "🎉", "🚀", "🌸", "𠮷", "𝄞"};

// Every key ends in i and an extension of its own family (the two ".txt" families differ in their
// folder), so that no two objects share a key.
void multibyteKey(std::string& key, uint64_t i, uint64_t h) {
  uint64_t g = mix(h);
  std::string_view two = pick(kTwoByte, g), three = pick(kThreeByte, g >> 8),
                   four = pick(kFourByte, g >> 16);
  switch (i % 8) {
    case 0:
      return append(key, "{}-{:08}.docx", three, i);
    case 1:
      return append(key, "{}{}-{:08}.png", four, two, i);
    case 2:
      return append(key, "报告/{}年/{} {}-{:08}.pdf", 2018 + g % 6, three, two, i);
    case 3:
      return append(key, "写真/{} {}_{:08}.jpg", four, three, i);
    case 4:
      return append(key, "Документы/{}-{:08}.odt", two, i);
    case 5:
      return append(key, "photos/{}/{}-{:08}.heic", two, four, i);
    case 6:
      return append(key, "notes/{}-{}-{:08}.txt", word(g >> 24), three, i);
    default:
      return append(key, "{}-{:08}.txt", word(g >> 24), i);
  }
}

struct Shape {
  std::string_view name;
  AppendKey append_key;
  int64_t (*mtime)(uint64_t i, uint64_t h);  // nullptr: a time within 2020 to 2023
  size_t key_bytes;                          // at least the average key: the bucket's reserve
  std::string_view keys;                     // what the keys look like, for --help
};

constexpr Shape kShapes[] = {
    {"flat", flatKey, nullptr, 27, "every key at the top level (\"object-0000042-sunset.dat\")"},
    {"deep", deepKey, nullptr, 89, "eight levels of four folders each, sixteen files per leaf"},
    {"mixed", mixedKey, nullptr, 64,
     "a realistic bucket: wide and deep folders, keys about 60 bytes, some Chinese"},
    {"hashed", hashedKey, nullptr, 37,
     "32 hex digits and an extension, no folders (\"3f9a...e1.jpg\")"},
    {"uuid", uuidKey, nullptr, 49, "99.9% in one folder of random UUIDs (\"uploads/<uuid>.bin\")"},
    {"logs", logsKey, logsMtime, 52,
     "one folder of logs named by date (\"logs/app/2023-01-01T00:00:01Z-web-15-...\")"},
    {"prefixed", prefixedKey, nullptr, 73,
     "keys sharing 45 bytes (\"data/warehouse/tenant-0001/exports/2024/part=...\")"},
    {"multibyte", multibyteKey, nullptr, 34,
     "2-, 3- and 4-byte UTF-8 names (\"报告\", \"café\", \"😀\") in and out of folders"},
};

}  // namespace

std::vector<ShapeInfo> Shapes() {
  std::vector<ShapeInfo> shapes;
  for (const Shape& shape : kShapes) shapes.push_back({shape.name, shape.keys});
  return shapes;
}

Status Generate(uint64_t count, std::string_view shape_name, Bucket& bucket) {
  const Shape* shape = nullptr;
  std::string names;
  for (const Shape& candidate : kShapes) {
    if (candidate.name == shape_name) shape = &candidate;
    names += names.empty() ? "" : ", ";
    names += candidate.name;
  }
  if (shape == nullptr) return Error(fmt::format("unknown shape \"{}\" ({})", shape_name, names));
  bucket.Reserve(count, count * shape->key_bytes);
  std::string key;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t h = mix(i);
    key.clear();
    shape->append_key(key, i, h);
    int64_t mtime = shape->mtime != nullptr ? shape->mtime(i, h)
                                            : kEpoch2020 + static_cast<int64_t>(h % kFourYears);
    bucket.Add(key, sizeFor(h >> 3), mtime);
  }
  return Ok();
}

}  // namespace tarnwick::cos_emulator
