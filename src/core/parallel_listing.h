// Listing a bucket over several connections side by side.
//
// The key space under the prefix is cut at split points found in the bucket itself: the names just
// below the prefix (one listing with delimiter "/"), and one level further inside each folder found
// there, because real buckets keep most objects in a few top folders (a flat bucket has no folders
// to cut at and is listed mostly as one range). Consecutive points p < q make the range of keys in
// (p, q]; every key belongs to exactly one range, so no key is lost or listed twice, whatever
// straddles a split point. The ranges are listed by `connections` workers, each taking the next
// range when it is done, and joined in key order: the result equals the serial listing.
//
// Thread safety: safe from any thread, as ListAllFiles.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/client.h"
#include "core/context.h"
#include "core/types.h"
#include "utils/error.h"

namespace tarnwick::core {

// Split points for about `ranges` ranges under `prefix`, in byte order, without repeats.
Result<std::vector<std::string>> FindSplitPoints(const Context& ctx, const CosClient& client,
                                                 std::string_view prefix, size_t ranges);

// Every object under `prefix` as ListAllFiles lists it, over `connections` connections. A failure
// of any range fails the whole listing and stops the other ranges.
Result<std::vector<FileInfo>> ListAllFilesParallel(const Context& ctx, const CosClient& client,
                                                   std::string_view prefix, int connections);

}  // namespace tarnwick::core
