// The connection registry's choice of connections to close.
#include "webserver/connection_registry.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick::webserver {
namespace {

TEST(ConnectionRegistryTest, ClosesTheLongestWaitingFirstAndNeverBusyOnes) {
  ConnectionRegistry registry(3);
  std::vector<int> closed;
  std::vector<ConnectionRegistry::Handle> h;
  for (int i = 0; i < 5; ++i) h.push_back(registry.Add([&closed, i] { closed.push_back(i); }));
  // Waiting since: 3, then 1, then 4; 0 and 2 are busy (being answered).
  registry.SetWaiting(h[3], true);
  registry.SetWaiting(h[1], true);
  registry.SetWaiting(h[4], true);

  EXPECT_EQ(registry.Trim(), 2u);  // 5 open, limit 3
  EXPECT_EQ(closed, (std::vector<int>{3, 1}));
  EXPECT_EQ(registry.Size(), 3u);
  EXPECT_EQ(registry.Trim(), 0u);
  EXPECT_EQ(registry.Trim(1), 1u);  // room for one more: the last waiting one goes
  EXPECT_EQ(closed, (std::vector<int>{3, 1, 4}));
  EXPECT_EQ(registry.Trim(2), 0u);  // only busy connections are left
  EXPECT_EQ(registry.Shed(16), 0u);

  // A closed connection's coroutine ends and removes its entry; counts stay right.
  for (int i : {3, 1, 4}) registry.Remove(h[static_cast<size_t>(i)]);
  EXPECT_EQ(registry.Size(), 2u);
  registry.SetWaiting(h[2], true);
  EXPECT_EQ(registry.Shed(16), 1u);
  EXPECT_EQ(closed.back(), 2);
  registry.Remove(h[0]);
  registry.Remove(h[2]);
  EXPECT_EQ(registry.Size(), 0u);
}

}  // namespace
}  // namespace tarnwick::webserver
