// Listing over several connections against the emulator: the same objects in the same order as
// the serial listing, whatever the split points cut.
#include "core/parallel_listing.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/cos_emulator.h"

namespace tarnwick::core {
namespace {

Context deadline() { return Context::WithTimeout(std::chrono::seconds(60)); }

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

TEST(ParallelListingTest, EqualsTheSerialListing) {
  tarnwick::testing::CosEmulator emulator(randomObjects(4000, 7));
  auto client = NewCosClient(emulator.Config());
  ASSERT_TRUE(client.ok()) << client.error().message();
  for (std::string prefix : {"", "a", "a/", "照片/", "/", "nothing/"}) {
    auto serial = ListAllFiles(deadline(), **client, prefix);
    ASSERT_TRUE(serial.ok()) << serial.error().message();
    for (int connections : {1, 2, 7, 64}) {
      auto parallel = ListAllFilesParallel(deadline(), **client, prefix, connections);
      ASSERT_TRUE(parallel.ok()) << prefix << " " << connections << ": "
                                 << parallel.error().message();
      EXPECT_EQ(keysOf(*parallel), keysOf(*serial)) << "prefix '" << prefix << "', " << connections;
      EXPECT_EQ(*parallel, *serial) << "prefix '" << prefix << "', " << connections;
    }
  }
  // The split points come from the bucket: folders below the prefix and one level further.
  auto points = FindSplitPoints(deadline(), **client, "", 64);
  ASSERT_TRUE(points.ok());
  EXPECT_GT(points->size(), 8u);
  EXPECT_TRUE(std::is_sorted(points->begin(), points->end()));
}

TEST(ParallelListingTest, TheConfiguredClientListsInParallel) {
  tarnwick::testing::CosEmulator emulator(randomObjects(2500, 5));
  config::Config cfg = emulator.Config();
  auto serial = NewCosClient(cfg);
  cfg.Index.ListConcurrency = 8;
  auto parallel = NewCosClient(cfg);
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

TEST(ParallelListingTest, AFailingRangeFailsTheWholeListing) {
  // Request 12 is one of the range listings (after the split-point requests); it fails for good.
  tarnwick::testing::CosEmulator emulator(randomObjects(6000, 11),
                                          {"--fail-page", "12", "--fail-status", "403"});
  auto client = NewCosClient(emulator.Config());
  ASSERT_TRUE(client.ok());
  auto parallel = ListAllFilesParallel(deadline(), **client, "", 4);
  ASSERT_FALSE(parallel.ok());
  EXPECT_NE(parallel.error().message().find("403"), std::string::npos)
      << parallel.error().message();
}

TEST(ParallelListingTest, ADeadlineEndsEveryRange) {
  tarnwick::testing::CosEmulator emulator(randomObjects(3000, 3), {"--page-delay-ms", "300"});
  auto client = NewCosClient(emulator.Config());
  ASSERT_TRUE(client.ok());
  auto parallel =
      ListAllFilesParallel(Context::WithTimeout(std::chrono::milliseconds(200)), **client, "", 4);
  ASSERT_FALSE(parallel.ok());
  EXPECT_NE(parallel.error().message().find("context deadline exceeded"), std::string::npos)
      << parallel.error().message();
}

}  // namespace
}  // namespace tarnwick::core
