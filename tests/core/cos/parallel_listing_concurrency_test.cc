// Listing over several connections against the emulator: the same objects in the same order as
// the serial listing, whatever the split points cut, delivered page by page in key order; and the
// in-memory bucket of the listing's other tests held against the emulator's answers.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/cos/bucket_lister.h"
#include "core/cos/client.h"
#include "core/cos/parallel_listing.h"
#include "core/cos/split_points.h"
#include "support/checking_sink.h"
#include "support/cos_emulator.h"
#include "support/memory_bucket.h"

namespace tarnwick::core {
namespace {

utils::Context deadline() { return utils::Context::WithTimeout(std::chrono::seconds(60)); }

// Keys of a few levels from awkward names: Chinese, blanks, markup, repeated and leading slashes,
// folder keys, names that are prefixes of others.
std::vector<tarnwick::testing::EmulatorObject> randomObjects(size_t count, uint32_t seed) {
  const std::vector<std::string> names = {"a", "ab", "b", "照片", "x y", "<m>&'\"", "", "z", "a b"};
  std::mt19937 rng(seed);
  std::vector<tarnwick::testing::EmulatorObject> objects;
  for (size_t i = 0; i < count; ++i) {
    std::string key;
    const int depth = 1 + static_cast<int>(rng() % 4);
    for (int d = 0; d < depth; ++d) key += names[rng() % names.size()] + "/";
    if (rng() % 6 != 0) key += fmt::format("f{}", i);  // otherwise a folder key
    objects.push_back({key, static_cast<long long>(i)});
  }
  return objects;
}

std::vector<std::string> keysOf(const std::vector<FileInfo>& files) {
  std::vector<std::string> keys;
  for (const auto& f : files) keys.push_back(f.Key);
  return keys;
}

constexpr size_t kDefaultCap = ParallelListingOptions().max_buffered_objects;

using tarnwick::testing::CheckingSink;

Status listParallel(const utils::Context& ctx, std::shared_ptr<const CosClient> client,
                    std::string_view prefix, int connections, size_t cap, CheckingSink& sink) {
  ParallelListingOptions options;
  options.connections = connections;
  options.max_buffered_objects = cap;
  return ParallelLister(std::move(client), options).ListPages(ctx, prefix, sink.sink());
}

// Pages reach the sink in key order, one at a time, while the ranges are listed; with a cap of one
// object every worker off the front range waits after each page (the configured lister below lists
// with the default cap).
TEST(ParallelListingTest, EqualsTheSerialListing) {
  tarnwick::testing::CosEmulator emulator(randomObjects(4000, 7));
  auto client = NewCosClient(emulator.Config());
  ASSERT_TRUE(client.ok()) << client.error().message();
  for (std::string prefix : {"", "a", "a/", "照片/", "/", "nothing/"}) {
    auto serial = (*client)->ListAllFiles(deadline(), prefix);
    ASSERT_TRUE(serial.ok()) << serial.error().message();
    for (int connections : {1, 2, 7, 64}) {
      const std::string name = fmt::format("prefix '{}', {} connections", prefix, connections);
      CheckingSink parallel;
      Status listed = listParallel(deadline(), *client, prefix, connections, 1, parallel);
      ASSERT_TRUE(listed.ok()) << name << ": " << listed.error().message();
      EXPECT_EQ(keysOf(parallel.files), keysOf(*serial)) << name;
      EXPECT_EQ(parallel.files, *serial) << name;
      EXPECT_EQ(parallel.overlaps, 0) << name;
      EXPECT_EQ(parallel.empty_pages, 0) << name;
    }
  }
  // The split points come from the bucket: folders below the prefix and one level further.
  auto points = FindSplitPoints(deadline(), **client, "", 64, 8);
  ASSERT_TRUE(points.ok());
  EXPECT_GT(points->size(), 8u);
  EXPECT_TRUE(std::is_sorted(points->begin(), points->end()));
}

// Flat names of one to six characters that folders cannot cut: ASCII, Chinese, emoji and the
// last character U+10FFFF, many of them prefixes of others.
std::vector<tarnwick::testing::EmulatorObject> flatMultiByteNames(size_t count, uint32_t seed) {
  const std::vector<std::string> characters = {
      "a", "b", "z", "~", "é", "照", "片", "😀", "\xF4\x8F\xBF\xBF"};
  std::mt19937 rng(seed);
  std::vector<tarnwick::testing::EmulatorObject> objects;
  for (size_t i = 0; i < count; ++i) {
    std::string key;
    const int length = 1 + static_cast<int>(rng() % 6);
    for (int c = 0; c < length; ++c) key += characters[rng() % characters.size()];
    objects.push_back({key + std::to_string(i % 7), static_cast<long long>(i)});
  }
  return objects;
}

// Buckets of every generated shape, and flat multi-byte names, are cut by their keys: the
// parallel listing equals the serial one over 2, 7 and 64 connections, with and without a prefix.
TEST(ParallelListingTest, EveryShapeEqualsTheSerialListing) {
  const struct {
    std::string shape;
    std::string prefix;
  } buckets[] = {{"hashed", ""},
                 {"uuid", ""},
                 {"uuid", "uploads/"},
                 {"logs", "logs/"},
                 {"prefixed", "data/"},
                 {"multibyte", ""},
                 {"", ""},
                 {"", "照"}};
  for (const auto& b : buckets) {
    std::unique_ptr<tarnwick::testing::CosEmulator> emulator;
    if (b.shape.empty()) {
      emulator = std::make_unique<tarnwick::testing::CosEmulator>(flatMultiByteNames(20000, 3));
    } else {
      emulator = std::make_unique<tarnwick::testing::CosEmulator>(
          std::vector<tarnwick::testing::EmulatorObject>{},
          std::vector<std::string>{"--generate", "20000", "--shape", b.shape});
    }
    auto client = NewCosClient(emulator->Config());
    ASSERT_TRUE(client.ok()) << client.error().message();
    auto serial = (*client)->ListAllFiles(deadline(), b.prefix);
    ASSERT_TRUE(serial.ok()) << serial.error().message();
    ASSERT_GT(serial->size(), 1000u) << b.shape << " '" << b.prefix << "'";
    for (int connections : {2, 7, 64}) {
      const std::string name =
          fmt::format("shape '{}', prefix '{}', {} connections", b.shape, b.prefix, connections);
      CheckingSink parallel;
      Status listed =
          listParallel(deadline(), *client, b.prefix, connections, kDefaultCap, parallel);
      ASSERT_TRUE(listed.ok()) << name << ": " << listed.error().message();
      EXPECT_TRUE(parallel.files == *serial) << name;
      EXPECT_EQ(parallel.overlaps, 0) << name;
      EXPECT_EQ(parallel.empty_pages, 0) << name;
    }
  }
}

// The bucket's lister lists in parallel when list_concurrency is above 1, and serially (no
// delimiter listings) otherwise.
TEST(ParallelListingTest, TheConfiguredListerListsInParallel) {
  tarnwick::testing::CosEmulator emulator(randomObjects(2500, 5));
  config::Config cfg = emulator.Config();
  auto serial = NewBucketLister(cfg);
  cfg.Index.ListConcurrency = 8;
  auto parallel = NewBucketLister(cfg);
  ASSERT_TRUE(serial.ok() && parallel.ok());
  auto want = (*serial)->ListAllFiles(deadline(), "");
  const int serial_requests = emulator.ListingRequests();
  EXPECT_EQ(emulator.Log().find("delimiter="), std::string::npos);
  auto got = (*parallel)->ListAllFiles(deadline(), "");
  ASSERT_TRUE(want.ok() && got.ok());
  EXPECT_EQ(*got, *want);
  EXPECT_NE(emulator.Log().find("delimiter=/"), std::string::npos);
  EXPECT_GT(emulator.ListingRequests() - serial_requests, serial_requests);
}

// Two folders of 3000 keys and no sub-folders: each is one range of three pages (the split points
// cost three delimiter requests: the top and each folder).
std::vector<tarnwick::testing::EmulatorObject> twoFolders() {
  std::vector<tarnwick::testing::EmulatorObject> objects;
  for (const char* folder : {"a", "b"}) {
    for (int i = 0; i < 3000; ++i) objects.push_back({fmt::format("{}/{:05}", folder, i), i});
  }
  return objects;
}

// A failed request or a sink error on any range ends the listing with that error, also while the
// workers off the front range wait for room (cap 1); nothing is delivered after a sink error.
TEST(ParallelListingTest, AFailureAnywhereFailsTheWholeListing) {
  // The requests that find the split points come first; the listing of the ranges follows.
  size_t probes = 0, ranges = 0;
  {
    tarnwick::testing::CosEmulator emulator(twoFolders());
    auto client = NewCosClient(emulator.Config());
    ASSERT_TRUE(client.ok());
    auto points = FindSplitPoints(deadline(), **client, "", 4 * 32, 4, &probes);
    ASSERT_TRUE(points.ok());
    ranges = points->size() + 1;
    ASSERT_GE(ranges, 2u);
    ASSERT_LE(ranges, 4u) << "each worker lists one range";
  }
  const std::string first_range = std::to_string(probes + 1);
  // Every range's first page, then the front range's second, then the next front's second.
  const std::string mid_way = std::to_string(probes + ranges + 2);
  const struct {
    const char* name;
    std::vector<std::string> flags;
    size_t cap;
    int sink_fails_at;
    const char* want;
  } cases[] = {
      {"a range fails",
       {"--fail-page", first_range, "--fail-status", "403"},
       kDefaultCap,
       0,
       "403"},
      // A later page of a front range while the workers off the front wait for room after their
      // first page.
      {"a range fails mid-way", {"--fail-page", mid_way, "--fail-status", "403"}, 1, 0, "403"},
      {"the sink fails", {}, 1, 3, "sink says no"},
  };
  for (const auto& c : cases) {
    tarnwick::testing::CosEmulator emulator(twoFolders(), c.flags);
    auto client = NewCosClient(emulator.Config());
    ASSERT_TRUE(client.ok());
    CheckingSink sink(c.sink_fails_at);
    Status listed = listParallel(deadline(), *client, "", 4, c.cap, sink);
    ASSERT_FALSE(listed.ok()) << c.name;
    EXPECT_THAT(listed.error().message(), ::testing::HasSubstr(c.want)) << c.name;
    if (c.sink_fails_at > 0) {
      EXPECT_EQ(sink.pages, c.sink_fails_at) << c.name;
    }
    if (c.cap == 1) {
      EXPECT_GT(sink.pages, 1) << c.name << ": failed after pages were delivered";
    }
    EXPECT_EQ(sink.overlaps, 0) << c.name;
  }
}

TEST(ParallelListingTest, ADeadlineEndsEveryRange) {
  tarnwick::testing::CosEmulator emulator(randomObjects(3000, 3), {"--page-delay-ms", "300"});
  auto client = NewCosClient(emulator.Config());
  ASSERT_TRUE(client.ok());
  CheckingSink sink;
  Status listed = listParallel(utils::Context::WithTimeout(std::chrono::milliseconds(200)), *client,
                               "", 4, kDefaultCap, sink);
  ASSERT_FALSE(listed.ok());
  EXPECT_NE(listed.error().message().find("context deadline exceeded"), std::string::npos)
      << listed.error().message();
}

// The split points share the generated mixed bucket out evenly: no range holds much more than its
// part, although the folders differ widely in size (wide photo albums, a few huge backup folders,
// deep trees, thousands of loose files at the top).
TEST(SplitPointsTest, RangesOfAMixedBucketCarrySimilarShares) {
  tarnwick::testing::CosEmulator emulator(std::vector<tarnwick::testing::EmulatorObject>{},
                                          {"--generate", "200000", "--shape", "mixed"});
  auto client = NewCosClient(emulator.Config());
  ASSERT_TRUE(client.ok()) << client.error().message();
  auto all = (*client)->ListAllFiles(deadline(), "");
  ASSERT_TRUE(all.ok()) << all.error().message();
  const size_t ranges = 128;
  auto points = FindSplitPoints(deadline(), **client, "", ranges, 16);
  ASSERT_TRUE(points.ok()) << points.error().message();
  EXPECT_GT(points->size(), ranges / 2);
  EXPECT_LE(points->size(), ranges);
  EXPECT_TRUE(std::is_sorted(points->begin(), points->end()));
  // Objects per range (after, upto].
  std::vector<size_t> counts(points->size() + 1, 0);
  size_t range = 0;
  for (const auto& file : *all) {
    while (range < points->size() && file.Key > (*points)[range]) ++range;
    ++counts[range];
  }
  const size_t largest = *std::max_element(counts.begin(), counts.end());
  // Each of the ten backup folders (1% of the bucket, no sub-folders) is one range at least.
  EXPECT_LE(largest, all->size() / 40) << "largest range: " << largest << " of " << all->size();
}

// The in-memory bucket answers range and folder listings as the emulator does, page for page:
// markers between keys and past the end, ranges that end inside a page or at a folder key, a
// marker inside a common prefix, more than a page of entries below one folder.
TEST(MemoryBucketTest, AnswersAsTheEmulator) {
  std::vector<tarnwick::testing::EmulatorObject> objects = randomObjects(3000, 11);
  for (int i = 0; i < 2500; ++i) {
    objects.push_back({fmt::format("{}{:04}", i % 2 == 0 ? "loose" : "a/loose", i), i});
  }
  tarnwick::testing::CosEmulator emulator(objects);
  auto client = NewCosClient(emulator.Config());
  ASSERT_TRUE(client.ok()) << client.error().message();
  std::vector<FileInfo> files;
  for (const auto& o : objects) files.push_back({o.key, o.size, o.last_modified});
  const tarnwick::testing::MemoryBucket bucket(files);
  const std::vector<FileInfo> sorted = bucket.SerialListing("");  // no folder keys
  const std::string& some_key = sorted[700].Key;
  const std::string& later_key = sorted[2600].Key;

  const struct {
    std::string prefix, after, upto;
  } ranges[] = {
      {"", "", ""},
      {"", some_key, later_key},
      {"", some_key.substr(0, some_key.size() - 1), later_key + " "},
      {"", "", "a/"},
      {"a/", "a/a/", "a/b/"},
      {"a", "a/loose0001", "照片/"},
      {"照片/", "照片/a", ""},
      {"", "\x7f", ""},
      {"", "zzz", ""},
  };
  for (const auto& r : ranges) {
    const std::string name = fmt::format("'{}' ('{}', '{}']", r.prefix, r.after, r.upto);
    std::vector<std::vector<FileInfo>> want, got;
    auto pagesInto = [](std::vector<std::vector<FileInfo>>& pages) {
      return [&pages](std::vector<FileInfo>& page) {
        pages.push_back(page);
        return Ok();
      };
    };
    ASSERT_TRUE((*client)->ListRange(deadline(), r.prefix, r.after, r.upto, pagesInto(want)).ok());
    ASSERT_TRUE(bucket.ListRange(deadline(), r.prefix, r.after, r.upto, pagesInto(got)).ok());
    EXPECT_EQ(got, want) << name;
  }

  const struct {
    std::string prefix, marker;
  } folders[] = {{"", ""}, {"", "a/x"}, {"a/", ""}, {"a", ""}, {"照片/", ""}, {"nothing/", ""}};
  for (const auto& f : folders) {
    std::string marker = f.marker;
    for (int page_number = 1;; ++page_number) {
      const std::string name =
          fmt::format("'{}' after '{}', page {}", f.prefix, marker, page_number);
      auto want = (*client)->ListDelimitedPage(deadline(), f.prefix, "/", marker);
      auto got = bucket.ListDelimitedPage(deadline(), f.prefix, "/", marker);
      ASSERT_TRUE(want.ok() && got.ok()) << name;
      EXPECT_EQ(got->truncated, want->truncated) << name;
      EXPECT_EQ(got->next_marker, want->next_marker) << name;
      EXPECT_EQ(got->objects, want->objects) << name;
      EXPECT_EQ(got->common_prefixes, want->common_prefixes) << name;
      if (!want->truncated || want->next_marker.empty()) break;
      marker = want->next_marker;
    }
  }
}

}  // namespace
}  // namespace tarnwick::core
