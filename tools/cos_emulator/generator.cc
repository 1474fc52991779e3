/*
 * Builds object lists by formula: each index is hashed, and parts of the hash choose the words,
 * size and time of its object. Generate checks the shape name before it touches the bucket, then
 * builds and adds one key per index. No clock or random source is used, so runs repeat exactly.
 * Every key contains its index, which keeps keys distinct however the words fall. The bucket is
 * left unsealed.
 */
#include "cos_emulator/generator.h"

#include <fmt/format.h>

#include <array>
#include <string>

namespace tarnwick::cos_emulator {
namespace {

constexpr int64_t kEpoch2020 = 1577836800;
// This is 1460 days, one less than the four years from 2020 hold, so generated times end just
// before 2023-12-31.
constexpr int64_t kFourYears = 4 * 365 * 86400;

uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

constexpr std::array<std::string_view, 16> kWords = {
    "sunset",  "harbour", "meadow", "granite", "lantern", "orchard", "glacier", "cobalt",
    "thistle", "ember",   "willow", "quartz",  "saffron", "tundra",  "juniper", "marble"};
constexpr std::array<std::string_view, 6> kTeams = {"finance",  "design",  "legal",
                                                    "research", "support", "platform"};

std::string_view word(uint64_t h) { return kWords[h % kWords.size()]; }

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

std::string mixedKey(uint64_t i, uint64_t h) {
  // A second hash supplies further choices that do not follow h; its shifts take different bits
  // for different words. The kind of key comes from the index itself, so ten successive indexes
  // hold exactly three photos.
  uint64_t g = mix(h);
  switch (i % 10) {
    case 0:
    case 1:
    case 2:  // photos: wide folders by year, month and trip
      return fmt::format("photos/{}/{:02}/trip-{}/IMG_{:07}_{}_{}.jpg", 2015 + h % 10, 1 + g % 12,
                         word(g >> 24), i, word(g >> 8), word(g >> 16));
    case 3:  // documents, four levels
      return fmt::format("docs/{}/project-{:02}/drafts/report-{:07}-{}.pdf", kTeams[h % 6], g % 40,
                         i, word(g >> 8));
    case 4:  // logs by service and day
      return fmt::format("logs/app-{}/2023-{:02}-{:02}/ingest/part-{:07}-{}.log.gz", h % 4,
                         1 + g % 12, 1 + (g >> 8) % 28, i, word(g >> 16));
    case 5:  // very wide folders: a tenth of all objects in ten folders
      return fmt::format("backups/database/{}/snapshot-{:07}-{}-{}.tar.zst", 2015 + h % 10, i,
                         word(g), word(g >> 8));
    case 6:  // datasets, five levels
      return fmt::format("datasets/set-{:02}/shard-{:02}/chunk/{}/{:07}.parquet", h % 50, g % 20,
                         word(g >> 8), i);
    case 7:  // blanks, plus signs and Chinese text
      return fmt::format("照片/{} 春+夏/{} {}({:07}).jpg", 2018 + h % 6, word(g), word(g >> 8), i);
    case 8:  // a deep source tree
      return fmt::format("src/module-{}/pkg/{}/internal/{}/file_{:07}.cc", h % 8, word(g),
                         word(g >> 8), i);
    default:  // a few loose files at the top level, the rest in shared folders
      // The index ends in 9 here, so this picks one in a thousand: 9, 1009, 2009.
      if (i % 1000 == 9) return fmt::format("{}-{}-notes-{:07}.txt", word(g), word(g >> 8), i);
      return fmt::format("shared/{}/{}/meeting-notes-{:07}-{}.txt", kTeams[h % 6], word(g), i,
                         word(g >> 8));
  }
}

std::string deepKey(uint64_t i) {
  std::string key;
  uint64_t dir = i / 16;
  for (int level = 0; level < 8; ++level) {
    // The base-4 digits of dir name the levels, highest first. Index 100 has dir 6, so levels 0 to
    // 5 get 0, level 6 gets 1 and level 7 gets 2. From index 1048576 on the directories repeat,
    // but the file names still differ.
    key += fmt::format("level{}-{}/", level, (dir >> (2 * (7 - level))) & 3);
  }
  key += fmt::format("file-{:07}.txt", i);
  return key;
}

}  // namespace

Status Generate(uint64_t count, std::string_view shape, Bucket& bucket) {
  enum class Shape { kFlat, kDeep, kMixed } which;
  if (shape == "flat") {
    which = Shape::kFlat;
  } else if (shape == "deep") {
    which = Shape::kDeep;
  } else if (shape == "mixed") {
    which = Shape::kMixed;
  } else {
    return Error(fmt::format("unknown shape \"{}\" (flat, deep, mixed)", shape));
  }
  // 64 bytes a key is an estimate that saves regrowth; longer keys still fit.
  bucket.Reserve(count, count * 64);
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t h = mix(i);
    std::string key;
    switch (which) {
      case Shape::kFlat:
        key = fmt::format("object-{:07}-{}.dat", i, word(h));
        break;
      case Shape::kDeep:
        key = deepKey(i);
        break;
      case Shape::kMixed:
        key = mixedKey(i, h);
        break;
    }
    // The shift lets bits 3 to 5 of h choose the size class. The remainder is taken on unsigned
    // values, so the time offset is never negative.
    bucket.Add(key, sizeFor(h >> 3), kEpoch2020 + static_cast<int64_t>(h % kFourYears));
  }
  return Ok();
}

}  // namespace tarnwick::cos_emulator
