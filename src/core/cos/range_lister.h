// What listing a bucket in parts needs of it: the objects of one key range under a prefix, and
// the folders just below a prefix. The parallel listing (parallel_listing.h) cuts the key space
// with the second (split_points.h) and lists the parts with the first.
//
// The COS client is the real implementation; tests put an in-memory bucket in its place.
//
// Thread safety: implementations must allow any number of calls on several threads at once (each
// call has its own markers and sink). Within one ListRange the sink is called as ObjectLister's
// sinks are: never concurrently, each call after the one before it.
#pragma once

#include <string_view>

#include "core/cos/list_response.h"
#include "core/cos/object_lister.h"
#include "utils/context.h"
#include "utils/error.h"

namespace tarnwick::core {

class RangeLister {
 public:
  virtual ~RangeLister() = default;

  // The objects under `prefix` (a plain string prefix) whose keys lie in (after, upto] in byte
  // order ("" for `after`: from the start; "" for `upto`: to the end), listed from `after` as the
  // marker (it need not be a key of the bucket), each page handed to `sink` as it is fetched,
  // folder keys left out, never an empty page. Any failed page or sink error fails the call. With
  // "" and "" this is the serial listing of ObjectLister::ListPages.
  virtual Status ListRange(const utils::Context& ctx, std::string_view prefix,
                           std::string_view after, std::string_view upto,
                           const PageSink& sink) const = 0;

  // One page of a listing of `prefix` with `delimiter`, after `marker` ("" for the first): the
  // keys and common prefixes just below it, as the service answers (at most one page of entries;
  // a marker inside a common prefix skips that prefix).
  virtual Result<ListPage> ListDelimitedPage(const utils::Context& ctx, std::string_view prefix,
                                             std::string_view delimiter,
                                             std::string_view marker) const = 0;
  // The first `count` (1 to 1,000) keys under `prefix`, in one request: what the bucket holds of
  // a key now (the key itself, when it is there, comes first: no other key under it is shorter).
  // Unless an implementation asks for fewer, a page of the plain listing.
  virtual Result<ListPage> FirstKeys(const utils::Context& ctx, std::string_view prefix,
                                     int count) const {
    (void)count;
    return ListDelimitedPage(ctx, prefix, "", "");
  }
};

}  // namespace tarnwick::core
