// The emulator's HTTP/1.1 server: asynchronous Boost.Beast sessions with keep-alive.
//
// Thread safety: Serve runs the I/O threads and blocks until SIGINT or SIGTERM; sessions run on
// strands, so one connection is never served by two threads at once, while a delayed answer
// waits on a timer and keeps no thread busy.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cos_emulator/handler.h"
#include "utils/error.h"

namespace tarnwick::cos_emulator {

// Listens on address:port (port 0 picks a free one), calls `on_listening` with the bound port,
// then serves until a termination signal. Returns an error when it cannot listen. `region` goes
// into the x-cos-bucket-region header of listing answers.
Status Serve(const std::string& address, uint16_t port, int threads, Handler& handler,
             const std::string& region, const std::function<void(uint16_t)>& on_listening);

}  // namespace tarnwick::cos_emulator
