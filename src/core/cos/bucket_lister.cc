/*
 * Builds the configured bucket's lister, handing the client to a parallel wrapper only when
 * several connections are asked for.
 */
#include "core/cos/bucket_lister.h"

#include <utility>

#include "core/cos/client.h"
#include "core/cos/parallel_listing.h"

namespace tarnwick::core {

Result<std::shared_ptr<const ObjectLister>> NewBucketLister(const config::Config& cfg) {
  TW_ASSIGN_OR_RETURN(std::shared_ptr<const CosClient> client, NewCosClient(cfg));
  // An unset value counts as 1, so it, zero and negatives all return the plain client.
  const int connections = static_cast<int>(cfg.Index.ListConcurrency.value_or(1));
  if (connections <= 1) return std::shared_ptr<const ObjectLister>(std::move(client));
  ParallelListingOptions options;
  options.connections = connections;
  return std::shared_ptr<const ObjectLister>(
      std::make_shared<const ParallelLister>(std::move(client), options));
}

}  // namespace tarnwick::core
