// The COS client used by several threads at once, and cancelled from another thread while it waits
// for an answer: against the real emulator over loopback HTTP.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "client_emulator.h"
#include "core/cos/client.h"

namespace tarnwick::core {
namespace {

using tarnwick::testing::deadline;
using tarnwick::testing::Emulator;
using tarnwick::testing::numberedObjects;
using tarnwick::testing::withoutFolders;

TEST(ListAllFilesTest, CancelStopsAWaitingListing) {
  // The page is held back for 60 seconds and the context allows 120, so a listing that ignored the
  // cancellation would end in success and fail the test.
  Emulator emulator(numberedObjects(10), {"--page-delay-ms", "60000"});
  auto client = emulator.Client();
  utils::Context ctx = deadline(120);
  std::optional<Result<std::vector<FileInfo>>> result;
  std::thread listing([&] { result.emplace(client->ListAllFiles(ctx, "")); });
  // Waits until the emulator has noted the request; cancelling earlier could stop the listing
  // before it was sent.
  while (emulator.ListingLines().empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ctx.Cancel();
  // The result is written by the other thread, so it may be read only after the join.
  listing.join();
  ASSERT_FALSE(result->ok());
  EXPECT_EQ(result->error().message(),
            fmt::format("Get \"{}/?max-keys=1000\": context canceled", client->BucketURL()));
  EXPECT_EQ(result->error().kind(), ErrorKind::kCancelled);
  EXPECT_TRUE(result->error().unanswered());
}

TEST(ListAllFilesTest, ConcurrentListingsShareOneClient) {
  auto objects = numberedObjects(2500);
  Emulator emulator(objects);
  auto client = emulator.Client();
  constexpr int kListings = 4;
  // Sized up front so that no slot moves while the threads write, each to its own.
  std::vector<std::optional<Result<std::vector<FileInfo>>>> results(kListings);
  std::vector<std::thread> threads;
  for (int i = 0; i < kListings; ++i) {
    threads.emplace_back([&, i] { results[i].emplace(client->ListAllFiles(deadline(60), "")); });
  }
  // Joined before the assertions, as returning early with a joinable thread would terminate the
  // program.
  for (auto& t : threads) t.join();
  for (int i = 0; i < kListings; ++i) {
    ASSERT_TRUE(results[i]->ok()) << i << ": " << results[i]->error().message();
    EXPECT_EQ(**results[i], withoutFolders(objects)) << i;
  }
  // At 1000 keys a page, 2500 objects take three requests per listing, 12 in all.
  EXPECT_EQ(emulator.ListingLines().size(), 3u * kListings);
}

}  // namespace
}  // namespace tarnwick::core
