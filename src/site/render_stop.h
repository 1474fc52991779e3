// Renders that end early. A render given a stop context checks it every few thousand rows and
// throws RenderStopped once it is done (every client waiting for the render has gone, or its
// deadline passed), so the work ends at once and nothing half-made is cached or sent.
//
// Thread safety: pure functions; the context may be cancelled from any thread.
#pragma once

#include <cstddef>
#include <stdexcept>

#include "utils/context.h"

namespace tarnwick::site {

struct RenderStopped : std::runtime_error {
  RenderStopped() : std::runtime_error("render stopped") {}
};

// Throws RenderStopped when `stop` is given and done; looks only at every 4,096th row.
inline void CheckStop(const utils::Context* stop, size_t row) {
  if (stop && (row & 4095) == 0 && stop->Done()) throw RenderStopped();
}

// Throws RenderStopped when `stop` is given and done.
inline void CheckStop(const utils::Context* stop) {
  if (stop && stop->Done()) throw RenderStopped();
}

}  // namespace tarnwick::site
