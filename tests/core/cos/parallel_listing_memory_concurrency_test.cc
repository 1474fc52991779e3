// The parallel listing and its split points over an in-memory bucket that answers as COS does
// (support/memory_bucket.h): the same objects in the same order as the serial listing, whatever
// the keys, the page size and the number of connections, and one failure fails it all.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/cos/parallel_listing.h"
#include "core/cos/split_points.h"
#include "support/checking_sink.h"
#include "support/memory_bucket.h"
#include "utils/utf8.h"

namespace tarnwick::core {
namespace {

using tarnwick::testing::CheckingSink;
using tarnwick::testing::MemoryBucket;

constexpr size_t kDefaultCap = ParallelListingOptions().max_buffered_objects;
constexpr int kConnections[] = {1, 2, 7, 64};

utils::Context deadline() { return utils::Context::WithTimeout(std::chrono::seconds(60)); }

// Keys of up to four levels from names that are prefixes of one another ("a", "ab", "a b"),
// multi-byte UTF-8 of two, three and four bytes, blanks, bytes around '/' in byte order ('.',
// '0', '~'), the empty name (a doubled slash); the last name is a file of a listed name, a
// numbered file or a folder key. Equal keys may come up; the bucket keeps the first.
std::vector<FileInfo> randomObjects(size_t count, uint32_t seed) {
  const std::vector<std::string> names = {"a", "ab", "a b", "b", "é", "照片", "😀",
                                          "~", ".",  "0",   "",  "z", "a.b"};
  std::mt19937 rng(seed);
  std::vector<FileInfo> objects;
  for (size_t i = 0; i < count; ++i) {
    std::string key;
    const int depth = static_cast<int>(rng() % 4);
    for (int d = 0; d < depth; ++d) key += names[rng() % names.size()] + "/";
    switch (rng() % 6) {
      case 0:
        key += "/";  // a folder key (or, at the top, a key of a lone slash)
        break;
      case 1:
      case 2:
        key += names[rng() % names.size()];
        break;
      default:
        key += fmt::format("f{}", i);
    }
    if (key.empty()) key.push_back('f');
    objects.push_back({key, static_cast<int64_t>(rng() % 100000),
                       fmt::format("2024-03-{:02}T01:07:02.000Z", 1 + i % 28)});
  }
  return objects;
}

struct BucketCase {
  size_t objects;
  size_t max_keys;
  uint32_t seed;
};
// Small pages make many pages per range and many folder-listing pages; a page of one entry
// makes every marker a key or a folder.
constexpr BucketCase kBuckets[] = {{3000, 7, 1}, {600, 1, 2}, {5000, 1000, 3}};
const char* const kPrefixes[] = {"", "a", "a/", "照片/", "😀/a", "/", "nothing/"};

std::vector<std::string> keysOf(const std::vector<FileInfo>& files) {
  std::vector<std::string> keys;
  for (const auto& f : files) keys.push_back(f.Key);
  return keys;
}

ParallelLister parallelOver(std::shared_ptr<const MemoryBucket> bucket, int connections,
                            size_t cap) {
  ParallelListingOptions options;
  options.connections = connections;
  options.max_buffered_objects = cap;
  return ParallelLister(std::move(bucket), options);
}

// Pages reach the sink in key order, one at a time, never empty; no more requests run at once
// than there are connections; the objects listed and not yet passed on stay within the cap and a
// page per connection (with a cap of one object every worker off the front waits after each page).
TEST(ParallelListingMemoryTest, EqualsTheSerialListing) {
  for (const auto& b : kBuckets) {
    auto bucket = std::make_shared<MemoryBucket>(randomObjects(b.objects, b.seed), b.max_keys);
    for (const char* prefix : kPrefixes) {
      const std::vector<FileInfo> serial = bucket->SerialListing(prefix);
      for (int connections : kConnections) {
        for (size_t cap : {size_t{1}, kDefaultCap}) {
          const std::string name =
              fmt::format("{} keys in pages of {}, prefix '{}', {} conns, cap {}", b.objects,
                          b.max_keys, prefix, connections, cap);
          bucket->ResetCounts();
          CheckingSink checking;
          const PageSink inner = checking.sink();
          size_t most_in_between = 0;
          const PageSink sink = [&](std::vector<FileInfo>& page) {
            most_in_between = std::max(
                most_in_between, bucket->ObjectsHandedOut() - checking.files.size() - page.size());
            return inner(page);
          };
          Status listed =
              parallelOver(bucket, connections, cap).ListPages(deadline(), prefix, sink);
          ASSERT_TRUE(listed.ok()) << name << ": " << listed.error().message();
          EXPECT_EQ(keysOf(checking.files), keysOf(serial)) << name;
          EXPECT_EQ(checking.files, serial) << name;
          EXPECT_EQ(checking.overlaps, 0) << name;
          EXPECT_EQ(checking.empty_pages, 0) << name;
          EXPECT_LE(bucket->MostCallsAtOnce(), static_cast<size_t>(connections)) << name;
          EXPECT_LE(most_in_between, cap + static_cast<size_t>(connections) * b.max_keys) << name;
          if (connections == 1) {
            EXPECT_EQ(bucket->FolderListings(), 0u) << name;
          }
        }
      }
    }
  }
}

// A failed page of any range (the first, one inside, the last), a failed folder listing while
// the split points are sought, or a sink error ends the listing with that error, also while the
// workers off the front range wait for room (cap 1). What was passed on before is the start of
// the serial listing, before the failed page; after a sink error the sink is not called again.
TEST(ParallelListingMemoryTest, AFailureAnywhereFailsTheWholeListing) {
  const std::vector<FileInfo> objects = randomObjects(3000, 4);
  const std::vector<FileInfo> serial = MemoryBucket(objects).SerialListing("");
  auto pageFails = [](const std::string& key) { return "the page holding \"" + key + "\" fails"; };
  const struct {
    std::string name;
    std::optional<std::string> page_holding;
    std::optional<std::string> folder_listing;
    int sink_fails_at;
    std::string want;
  } cases[] = {
      {"the first page fails", serial.front().Key, {}, 0, pageFails(serial.front().Key)},
      {"a page inside fails", serial[1500].Key, {}, 0, pageFails(serial[1500].Key)},
      {"the last page fails", serial.back().Key, {}, 0, pageFails(serial.back().Key)},
      {"the top folder listing fails", {}, "", 0, "the folder listing of \"\" fails"},
      {"a sub-folder listing fails", {}, "a/", 0, "the folder listing of \"a/\" fails"},
      {"the sink fails", {}, {}, 3, "sink says no"},
  };
  for (const auto& c : cases) {
    auto bucket = std::make_shared<MemoryBucket>(objects, 7);
    if (c.page_holding) bucket->FailPageHolding(*c.page_holding);
    if (c.folder_listing) bucket->FailFolderListingOf(*c.folder_listing);
    for (int connections : kConnections) {
      // The serial listing asks for no folders.
      if (c.folder_listing && connections == 1) continue;
      for (size_t cap : {size_t{1}, kDefaultCap}) {
        const std::string name =
            fmt::format("{}, {} connections, cap {}", c.name, connections, cap);
        CheckingSink sink(c.sink_fails_at);
        Status listed =
            parallelOver(bucket, connections, cap).ListPages(deadline(), "", sink.sink());
        ASSERT_FALSE(listed.ok()) << name;
        EXPECT_THAT(listed.error().message(), ::testing::HasSubstr(c.want)) << name;
        EXPECT_EQ(sink.overlaps, 0) << name;
        ASSERT_LE(sink.files.size(), serial.size()) << name;
        EXPECT_TRUE(std::equal(sink.files.begin(), sink.files.end(), serial.begin())) << name;
        if (c.page_holding) {
          EXPECT_TRUE(std::none_of(sink.files.begin(), sink.files.end(), [&](const FileInfo& f) {
            return f.Key >= *c.page_holding;
          })) << name;
        }
        if (c.folder_listing) {
          EXPECT_EQ(sink.pages, 0) << name;
        }
        if (c.sink_fails_at > 0) {
          EXPECT_EQ(sink.pages, c.sink_fails_at) << name;
        }
      }
    }
  }
}

// The split points lie below the prefix, in byte order without repeats, valid UTF-8, at most one
// per range asked for, whatever the keys and the page size.
TEST(ParallelListingSplitPointsTest, PointsLieBelowThePrefixInOrder) {
  for (const auto& b : kBuckets) {
    const std::vector<FileInfo> objects = randomObjects(b.objects, b.seed);
    const MemoryBucket bucket(objects, b.max_keys);
    for (const char* prefix : kPrefixes) {
      for (size_t ranges : {size_t{2}, size_t{64}, size_t{2048}}) {
        const std::string name =
            fmt::format("pages of {}, prefix '{}', {} ranges", b.max_keys, prefix, ranges);
        auto points = FindSplitPoints(deadline(), bucket, prefix, ranges, 7);
        ASSERT_TRUE(points.ok()) << name << ": " << points.error().message();
        EXPECT_LE(points->size(), ranges) << name;
        EXPECT_TRUE(std::adjacent_find(points->begin(), points->end(), std::greater_equal<>()) ==
                    points->end())
            << name;
        for (const auto& point : *points) {
          EXPECT_TRUE(point.starts_with(prefix) && point.size() > std::string_view(prefix).size())
              << name << ": " << point;
          EXPECT_TRUE(utils::IsValidUtf8(point)) << name << ": " << point;
        }
      }
    }
  }
}

// Buckets that folders do not cut: hashed names at the top, one folder of UUID names, dated logs
// below one prefix, long shared prefixes, a few runs of numbered camera names, Chinese names of
// random characters. The ranges carry similar numbers of keys (within 3.5 times an even share: at
// 9 pages a range the probes see little of each), and probing costs at most four requests a range.
std::vector<FileInfo> shapedObjects(std::string_view shape, size_t count) {
  std::mt19937_64 rng(42);
  auto hex = [&](size_t digits) {
    std::string out;
    for (size_t i = 0; i < digits; ++i) out.push_back("0123456789abcdef"[rng() % 16]);
    return out;
  };
  const std::vector<std::string> cameras = {"DSC_", "IMG_", "MOV_", "VID_"};
  std::vector<FileInfo> objects;
  for (size_t i = 0; i < count; ++i) {
    std::string key;
    if (shape == "hashed") {
      key = hex(32) + ".jpg";
    } else if (shape == "uuid") {  // one folder of UUID names beside a few small ones
      const char* small[] = {"exports/daily-", "manifest-", "thumbnails/t-", "tmp/upload-"};
      key = i % 1000 == 0 ? fmt::format("{}{:08}", small[i / 1000 % 4], i)
                          : fmt::format("uploads/{}-{}-4{}-a{}-{}.bin", hex(8), hex(4), hex(3),
                                        hex(3), hex(12));
    } else if (shape == "logs") {
      key = fmt::format("logs/{}/{:02}/{:02}/app-{:06}.log.gz", 2020 + rng() % 4, 1 + rng() % 12,
                        1 + rng() % 28, i);
    } else if (shape == "prefixed") {
      key = fmt::format("data/warehouse/tenant-0001/exports/2024/part={:03}/{}.parquet",
                        rng() % 1000, hex(10));
    } else if (shape == "camera") {  // a few runs of numbered names
      key = cameras[rng() % cameras.size()] + fmt::format("{:07}.jpg", rng() % 10000000);
    } else {  // multibyte: Chinese names of random characters, some with an emoji
      for (int c = 0; c < 5; ++c) utils::AppendRune(key, 0x4E00 + rng() % 0x5200);
      if (rng() % 4 == 0) utils::AppendRune(key, 0x1F600 + rng() % 64);
      key += ".txt";
    }
    objects.push_back({key, 1, "t"});
  }
  return objects;
}

TEST(ParallelListingSplitPointsTest, RangesOfAnyShapeCarrySimilarNumbersOfKeys) {
  constexpr size_t kObjects = 60000, kPage = 100, kRanges = 64;
  for (const char* shape : {"hashed", "uuid", "logs", "prefixed", "camera", "multibyte"}) {
    MemoryBucket bucket(shapedObjects(shape, kObjects), kPage);
    const std::vector<FileInfo> all = bucket.SerialListing("");
    bucket.ResetCounts();
    auto points = FindSplitPoints(deadline(), bucket, "", kRanges, 8);
    ASSERT_TRUE(points.ok()) << shape << ": " << points.error().message();
    EXPECT_GT(points->size(), kRanges / 2) << shape;
    std::vector<size_t> counts(points->size() + 1, 0);
    size_t range = 0;
    for (const auto& file : all) {
      while (range < points->size() && file.Key > (*points)[range]) ++range;
      ++counts[range];
    }
    const size_t largest = *std::max_element(counts.begin(), counts.end());
    EXPECT_LE(largest, 7 * all.size() / kRanges / 2) << shape << ": largest range " << largest;
    EXPECT_LE(bucket.FolderListings(), 4 * kRanges) << shape << ": requests before listing";
    std::cout << shape << ": " << points->size() + 1 << " ranges, largest " << largest
              << " keys (even: " << all.size() / kRanges << "), " << bucket.FolderListings()
              << " requests\n";
  }
}

}  // namespace
}  // namespace tarnwick::core
