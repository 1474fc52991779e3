// The COS client: one bucket, signed GET Bucket (List Objects v1) requests over libcurl.
//
// Thread safety: a CosClient is immutable after NewCosClient; listings may run on several threads
// at once with the same client (each listing has its own connections, markers and sink).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/cos/list_response.h"
#include "core/cos/object_lister.h"
#include "core/cos/range_lister.h"
#include "core/index/file_info.h"
#include "utils/context.h"
#include "utils/error.h"

namespace tarnwick::core {

inline constexpr int MaxKeysPerRequest = 1000;

struct CosClientOptions {
  std::string bucket_url;  // scheme://host[:port], no trailing slash
  std::string host;        // host[:port], as signed in the "host" header
  std::string secret_id;
  std::string secret_key;
};

// Lists along one marker chain per call, on a connection of the call's own. Listing over several
// connections is the parallel listing's, which wraps a client (core/bucket_lister.h chooses).
class CosClient : public ObjectLister, public RangeLister {
 public:
  explicit CosClient(CosClientOptions options) : options_(std::move(options)) {}

  // Every object under `prefix` (a plain string prefix) along one marker chain, each page handed
  // to `sink` as soon as it is fetched, in the service's order; keys ending in "/" (folders) are
  // left out. Any failed page or sink error fails the call. The context bounds the whole listing,
  // retries included. ListRange(ctx, prefix, "", "", sink).
  Status ListPages(const utils::Context& ctx, std::string_view prefix,
                   const PageSink& sink) const override;
  Status ListRange(const utils::Context& ctx, std::string_view prefix, std::string_view after,
                   std::string_view upto, const PageSink& sink) const override;
  Result<ListPage> ListDelimitedPage(const utils::Context& ctx, std::string_view prefix,
                                     std::string_view delimiter,
                                     std::string_view marker) const override;
  Result<ListPage> FirstKeys(const utils::Context& ctx, std::string_view prefix,
                             int count) const override;

  const std::string& BucketURL() const { return options_.bucket_url; }
  const CosClientOptions& options() const { return options_; }

 private:
  CosClientOptions options_;
};

// Binds a client to the bucket URL: the Endpoint setting when non-empty, otherwise
// https://{Bucket}.cos.{Region}.myqcloud.com. Sends nothing. Fails with
// "解析存储桶URL失败: <reason>" when the URL does not parse.
Result<std::shared_ptr<const CosClient>> NewCosClient(const config::Config& cfg);

}  // namespace tarnwick::core
