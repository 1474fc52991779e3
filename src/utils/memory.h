// Process-wide allocator settings.
#pragma once

namespace tarnwick::utils {

// Keeps memory that large trees and listings free inside the process, so the next refresh reuses
// pages that are already mapped instead of faulting fresh ones (tens of microseconds each under
// virtualisation). Blocks up to 32 MiB come from the heap and the heap is not trimmed eagerly.
void RetainFreedMemory();

}  // namespace tarnwick::utils
