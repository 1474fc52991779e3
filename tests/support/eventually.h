// Waiting for an event in a test: poll a condition until it holds or a deadline passes, so that
// tests wait for what they expect instead of sleeping for a guessed time.
#pragma once

#include <chrono>
#include <thread>

namespace tarnwick::testing {

// Polls `condition` every 20 ms until it holds or `timeout` passes; the last answer counts.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

}  // namespace tarnwick::testing
