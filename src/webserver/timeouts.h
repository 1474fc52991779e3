// How long the web server waits for its clients.
//
// Thread safety: a plain value.
#pragma once

#include <chrono>

namespace tarnwick::webserver {

// The defaults are nginx's.
struct Timeouts {
  std::chrono::steady_clock::duration header = std::chrono::seconds(60);  // a request's header
  std::chrono::steady_clock::duration body = std::chrono::seconds(60);    // a pause inside a body
  std::chrono::steady_clock::duration idle =
      std::chrono::seconds(75);  // between kept-alive requests
  std::chrono::steady_clock::duration send =
      std::chrono::seconds(60);  // a write making no progress
};

}  // namespace tarnwick::webserver
