// The COS client: one bucket, signed GET Bucket (List Objects v1) requests over libcurl.
//
// Thread safety: a CosClient is immutable after NewCosClient; listings may run on several threads
// at once with the same client (each listing has its own connections, markers and sink).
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
  // The free ListPages below (one marker chain), for this client, or ListPagesParallel over
  // options().list_concurrency connections when that is above 1.
  Status ListPages(const Context& ctx, std::string_view prefix,
                   const PageSink& sink) const override;
  const std::string& BucketURL() const { return options_.bucket_url; }
  const CosClientOptions& options() const { return options_; }

 private:
  CosClientOptions options_;
};

// Binds a client to the bucket URL: the Endpoint setting when non-empty, otherwise
// https://{Bucket}.cos.{Region}.myqcloud.com. Sends nothing. Fails with
// "解析存储桶URL失败: <reason>" when the URL does not parse.
Result<std::shared_ptr<const CosClient>> NewCosClient(const config::Config& cfg);

// Every object under `prefix` (a plain string prefix) along one marker chain, each page handed to
// `sink` as soon as it is fetched, in the service's order; keys ending in "/" (folders) are left
// out. Any failed page or sink error fails the call. The context bounds the whole listing, retries
// included.
Status ListPages(const Context& ctx, const CosClient& client, std::string_view prefix,
                 const PageSink& sink);

// ListPages collected into one list; never a partial list.
Result<std::vector<FileInfo>> ListAllFiles(const Context& ctx, const CosClient& client,
                                           std::string_view prefix);

// The objects under `prefix` whose keys lie in (after, upto] in byte order ("" for `after`: from
// the start; "" for `upto`: to the end), listed from `after` as the marker, each page handed to
// `sink` as it is fetched, folder keys left out. ListPages is ListRange(ctx, client, prefix, "",
// "", sink).
Status ListRange(const Context& ctx, const CosClient& client, std::string_view prefix,
                 std::string_view after, std::string_view upto, const PageSink& sink);

// One page of a listing of `prefix` with `delimiter`, after `marker` ("" for the first): the
// keys and common prefixes just below it.
Result<ListPage> ListDelimitedPage(const Context& ctx, const CosClient& client,
                                   std::string_view prefix, std::string_view delimiter,
                                   std::string_view marker = {});

}  // namespace tarnwick::core
