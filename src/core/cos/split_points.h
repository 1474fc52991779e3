// Where to cut a bucket's key space for listing it over several connections.
//
// The bucket is asked for its folders with delimiter "/" listings, heaviest folder first: a
// folder's estimated share of the objects is split evenly among the sub-folders its listing
// shows, and the folder with the largest share is looked into next, a few side by side, until
// the request budget is spent or every folder left is small. The folders found are then chosen as
// split points so that the ranges between them carry about equal shares. A folder with no
// sub-folders keeps its share, and a bucket may have no folders at all, so the ranges are then
// measured and cut further by their keys (key_probes.h): a big flat folder, a flat top level of
// hashed names or a long shared prefix is cut as evenly as a tree of folders.
//
// Thread safety: safe from any thread, as the range lister's listings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/cos/range_lister.h"
#include "utils/context.h"
#include "utils/error.h"

namespace tarnwick::core {

// Split points for about `ranges` ranges under `prefix`, in byte order, without repeats. Asks
// `parallel` listings at a time; `requests`, when given, is set to the listings asked.
Result<std::vector<std::string>> FindSplitPoints(const utils::Context& ctx,
                                                 const RangeLister& bucket, std::string_view prefix,
                                                 size_t ranges, size_t parallel,
                                                 size_t* requests = nullptr);

}  // namespace tarnwick::core
