// Process-wide allocator settings: the one place that tunes the C library's heap.
#pragma once

namespace tarnwick::utils {

// Keeps memory that large trees and listings free inside the process, so the next refresh reuses
// pages that are already mapped instead of faulting fresh ones (tens of microseconds each under
// virtualisation). Blocks up to 32 MiB come from the heap and the heap is not trimmed eagerly.
// glibc's allocator only (mallopt); elsewhere (macOS, musl) the allocator's defaults stay and this
// does nothing.
void RetainFreedMemory();

}  // namespace tarnwick::utils
