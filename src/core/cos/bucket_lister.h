// Assembles the lister of the configured bucket: the COS client, wrapped in the parallel listing
// when `[index] list_concurrency` is above 1. The one place that chooses between the two, so that
// neither the client nor the engine knows of the parallel listing.
//
// Thread safety: a pure function; the lister it returns is immutable and safe from any thread.
#pragma once

#include <memory>

#include "config/config.h"
#include "core/cos/object_lister.h"
#include "utils/error.h"

namespace tarnwick::core {

// Sends nothing. Fails as NewCosClient does ("解析存储桶URL失败: <reason>").
Result<std::shared_ptr<const ObjectLister>> NewBucketLister(const config::Config& cfg);

}  // namespace tarnwick::core
