// Brute-force protection of the users' passwords: an address that has failed kMaxFailures times
// within kWindow is refused for kBlock, whatever it sends; other addresses are unaffected.
//
// Memory is bounded: past kMaxAddresses watched addresses, the one watched longest is forgotten
// (an attacker with more addresses than that gains a fresh count for the oldest).
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarnwick::site {

class LoginLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kMaxFailures = 10;
  static constexpr std::chrono::seconds kWindow{60};
  static constexpr std::chrono::seconds kBlock{60};
  static constexpr size_t kMaxAddresses = 65536;

  // How long `address` is still refused at `now`; nullopt when it is not.
  std::optional<std::chrono::seconds> Blocked(std::string_view address, Clock::time_point now);
  // Records a failed attempt of `address` at `now`; the one that reaches kMaxFailures within
  // kWindow starts the block.
  void Failed(std::string_view address, Clock::time_point now);

 private:
  struct Watch {
    std::deque<Clock::time_point> failures;  // within the window, oldest first
    std::optional<Clock::time_point> blocked_until;
    std::list<std::string>::iterator age;  // its place in ages_
  };
  std::mutex mu_;
  std::unordered_map<std::string, Watch> watched_;  // guarded by mu_
  std::list<std::string> ages_;                     // first watched first; guarded by mu_
};

}  // namespace tarnwick::site
