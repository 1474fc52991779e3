// Listings by the COS client while control requests change the emulator's bucket on other
// connections: every page one state of the bucket, every listing in byte order. Runs under
// ThreadSanitizer too (scripts/test.sh), where a race in the emulator ends it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/cos/client.h"
#include "support/cos_emulator.h"
#include "utils/context.h"

namespace tarnwick::testing {
namespace {

constexpr int kBaseObjects = 2000;
constexpr int kRounds = 60;

std::string pairKey(int round, char side) { return fmt::format("pair/{:04}/{}", round, side); }

// Round `round` of changes: one batch that swaps the pair of objects for the next one (a page
// holds both or neither) and churns a few keys, then a single put and a single removal.
bool changeRound(const CosEmulator& emulator, int round) {
  std::string lines =
      fmt::format("PUT\t{}\t1\nPUT\t{}\t1\n", pairKey(round, 'a'), pairKey(round, 'b'));
  if (round > 0) {
    lines +=
        fmt::format("DELETE\t{}\nDELETE\t{}\n", pairKey(round - 1, 'a'), pairKey(round - 1, 'b'));
  }
  lines += fmt::format("PUT\tchurn/{:02}\t{}\nDELETE\tchurn/{:02}\n", round % 20, round,
                       (round + 10) % 20);
  return emulator.Apply(lines) && emulator.Put(fmt::format("single/{:04}", round), round) &&
         (round == 0 || emulator.Remove(fmt::format("single/{:04}", round - 1)));
}

// What one listing saw that it must not have.
struct Faults {
  int out_of_order = 0;
  int half_pairs = 0;
  int base_counts_wrong = 0;
};

void checkListing(const core::CosClient& client, Faults& faults) {
  std::string last;
  int base = 0;
  Status listed = client.ListPages(
      utils::Context::WithTimeout(std::chrono::seconds(60)), "",
      [&](std::vector<core::FileInfo>& page) {
        for (size_t i = 0; i < page.size(); ++i) {
          const std::string& key = page[i].Key;
          if (!last.empty() && key <= last) ++faults.out_of_order;
          last = key;
          if (key.starts_with("base/")) ++base;
          if (!key.starts_with("pair/")) continue;
          const std::string round = key.substr(0, key.size() - 1);
          if (key.ends_with('a') && i + 1 < page.size() && page[i + 1].Key != round + "b") {
            ++faults.half_pairs;
          }
          if (key.ends_with('b') && i > 0 && page[i - 1].Key != round + "a") ++faults.half_pairs;
        }
        return Ok();
      });
  EXPECT_TRUE(listed.ok()) << listed.error().message();
  if (base != kBaseObjects) ++faults.base_counts_wrong;
}

TEST(CosEmulatorConcurrencyTest, ListingsWhileChanging) {
  std::vector<EmulatorObject> objects;
  for (int i = 0; i < kBaseObjects; ++i) objects.push_back({fmt::format("base/{:05}", i), i});
  CosEmulator emulator(objects, {"--threads", "4"});
  auto client = core::NewCosClient(emulator.Config());
  ASSERT_TRUE(client.ok()) << client.error().message();

  std::atomic<bool> changing = true;
  std::vector<Faults> faults(2);
  std::vector<int> listings(faults.size());
  std::vector<std::thread> readers;
  for (size_t r = 0; r < faults.size(); ++r) {
    readers.emplace_back([&, r] {
      // At least one listing each, then as many as the changes leave time for.
      do {
        checkListing(**client, faults[r]);
        ++listings[r];
      } while (changing);
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    if (!changeRound(emulator, round)) break;
  }
  changing = false;
  for (auto& reader : readers) reader.join();
  // Under ThreadSanitizer a race ends the emulator with its report.
  EXPECT_EQ(emulator.Log().find("ThreadSanitizer"), std::string::npos) << emulator.Log();

  for (size_t r = 0; r < faults.size(); ++r) {
    EXPECT_EQ(faults[r].out_of_order, 0) << "reader " << r << " of " << listings[r] << " listings";
    EXPECT_EQ(faults[r].half_pairs, 0) << "reader " << r;
    EXPECT_EQ(faults[r].base_counts_wrong, 0) << "reader " << r;
  }
  auto files = (*client)->ListAllFiles(utils::Context::WithTimeout(std::chrono::seconds(60)), "");
  ASSERT_TRUE(files.ok()) << files.error().message();
  std::vector<std::string> rest;
  for (const core::FileInfo& file : *files) {
    if (!file.Key.starts_with("base/")) rest.push_back(file.Key);
  }
  std::vector<std::string> want;
  for (int i = 0; i < 20; ++i) {
    // Round r puts churn/(r % 20) and removes churn/((r + 10) % 20); the last word wins.
    int last_put = -1, last_removed = -1;
    for (int r = 0; r < kRounds; ++r) {
      if (r % 20 == i) last_put = r;
      if ((r + 10) % 20 == i) last_removed = r;
    }
    if (last_put > last_removed) want.push_back(fmt::format("churn/{:02}", i));
  }
  want.push_back(pairKey(kRounds - 1, 'a'));
  want.push_back(pairKey(kRounds - 1, 'b'));
  want.push_back(fmt::format("single/{:04}", kRounds - 1));
  EXPECT_EQ(rest, want);
  EXPECT_EQ(files->size(), kBaseObjects + want.size());
}

}  // namespace
}  // namespace tarnwick::testing
