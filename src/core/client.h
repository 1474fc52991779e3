// The COS client: one bucket, signed GET Bucket (List Objects v1) requests over libcurl.
//
// Thread safety: a CosClient is immutable after NewCosClient; ListAllFiles may run on several
// threads at once with the same client (each listing has its own connection, marker and list).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/context.h"
#include "core/list_response.h"
#include "core/object_lister.h"
#include "core/types.h"
#include "utils/error.h"

namespace tarnwick::core {

inline constexpr int MaxKeysPerRequest = 1000;

struct CosClientOptions {
  std::string bucket_url;  // scheme://host[:port], no trailing slash
  std::string host;        // host[:port], as signed in the "host" header
  std::string secret_id;
  std::string secret_key;
  int list_concurrency = 1;  // connections of one listing; above 1: ranges side by side
};

class CosClient : public ObjectLister {
 public:
  explicit CosClient(CosClientOptions options) : options_(std::move(options)) {}
  // The free ListAllFiles below, for this client, or ListAllFilesParallel over
  // options().list_concurrency connections when that is above 1.
  Result<std::vector<FileInfo>> ListAllFiles(const Context& ctx,
                                             std::string_view prefix) const override;
  const std::string& BucketURL() const { return options_.bucket_url; }
  const CosClientOptions& options() const { return options_; }

 private:
  CosClientOptions options_;
};

// Binds a client to the bucket URL: the Endpoint setting when non-empty, otherwise
// https://{Bucket}.cos.{Region}.myqcloud.com. Sends nothing. Fails with
// "解析存储桶URL失败: <reason>" when the URL does not parse.
Result<std::shared_ptr<const CosClient>> NewCosClient(const config::Config& cfg);

// Every object under `prefix` (a plain string prefix), page by page, in the service's order; keys
// ending in "/" (folders) are left out. Never a partial list: any failed page fails the call. The
// context bounds the whole listing, retries included.
Result<std::vector<FileInfo>> ListAllFiles(const Context& ctx, const CosClient& client,
                                           std::string_view prefix);

// The objects under `prefix` whose keys lie in (after, upto] in byte order ("" for `after`: from
// the start; "" for `upto`: to the end), listed from `after` as the marker, page by page, folder
// keys left out. ListAllFiles is ListRange(ctx, client, prefix, "", "").
Result<std::vector<FileInfo>> ListRange(const Context& ctx, const CosClient& client,
                                        std::string_view prefix, std::string_view after,
                                        std::string_view upto);

// The first page of a listing of `prefix` with `delimiter`: the keys and common prefixes just
// below it.
Result<ListPage> ListDelimitedPage(const Context& ctx, const CosClient& client,
                                   std::string_view prefix, std::string_view delimiter);

}  // namespace tarnwick::core
