// Listing a bucket over several connections side by side, delivered in key order as it goes: an
// ObjectLister that wraps a RangeLister (the COS client, or a test's bucket) and lists its ranges.
//
// The key space under the prefix is cut at split points found in the bucket itself
// (split_points.h: folders found with delimiter listings, then cuts by the keys where folders
// leave big ranges, chosen so that the ranges carry similar numbers of objects). Consecutive points
// p < q make the range of keys in (p, q]; every key belongs to exactly one range, so no key is lost
// or listed twice, whatever straddles a split point. The ranges are handed out in key order to
// `connections` workers, each taking the next range when it is done.
//
// Delivery keeps key order while the ranges are listed: the front range (the lowest one not yet
// complete) sends its pages straight to the sink; later ranges hold theirs back until every range
// before them is complete, and are then passed on in order. The pages held back are bounded: a
// worker off the front range waits before its next request while more than max_buffered_objects
// objects are held back. The front worker never waits, and the ranges are taken in order, so the
// front range is always being listed (or about to be) and the held-back pages always drain. The
// sink sees exactly the pages of the serial listing's objects, in the same order.
//
// Thread safety: a ParallelLister is immutable; ListPages is safe from any thread, as the wrapped
// lister's calls. The sink is called on the workers' threads, one call at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

#include "core/cos/object_lister.h"
#include "core/cos/range_lister.h"
#include "utils/context.h"
#include "utils/error.h"

namespace tarnwick::core {

struct ParallelListingOptions {
  int connections = 1;  // at most this many requests at once; 1 or less: the serial listing
  // Objects held back for later ranges before their workers pause: about 100 MB packed at this
  // default, enough that 16 connections rarely wait while a range of a few hundred pages is the
  // front (a smaller bound made a ten-million-object listing wait on the front most of the time).
  size_t max_buffered_objects = 1'000'000;
};

class ParallelLister : public ObjectLister {
 public:
  ParallelLister(std::shared_ptr<const RangeLister> bucket, ParallelListingOptions options)
      : bucket_(std::move(bucket)), options_(options) {}

  // Every object under `prefix` as the bucket's serial listing (ListRange from "" to "") delivers
  // it, listed over options.connections connections. A failure of any range or a sink error fails
  // the whole listing with that error and stops the other ranges (waiting workers included).
  Status ListPages(const utils::Context& ctx, std::string_view prefix,
                   const PageSink& sink) const override;

 private:
  std::shared_ptr<const RangeLister> bucket_;
  ParallelListingOptions options_;
};

}  // namespace tarnwick::core
