// Background work below the I/O threads' priority.
#pragma once

namespace tarnwick::utils {

// The nice value of background threads (searches, listings and tree builds): with the default
// scheduler such a thread gets about a tenth of a busy core beside one at the normal value, so
// page answers go first while the background work still moves.
inline constexpr int kBackgroundNice = 10;

// Lowers the calling thread's priority to `nice` (Linux: per thread, and inherited by threads it
// starts afterwards). Best effort: where it cannot, the thread keeps its priority.
void LowerThisThreadPriority(int nice = kBackgroundNice);

}  // namespace tarnwick::utils
