// Cutting a stretch of a bucket's key space by its keys, where folders cannot cut it: a flat top
// level of hashed names, one folder that holds most objects, dated names under one prefix.
//
// Each stretch is probed with one plain listing page from its lower end (a marker need not be a
// key). A page that runs past the stretch's end, or ends the listing, counts it exactly; otherwise
// the page's last quarter shows how densely the stretch is filled where the page ends, and the
// rest is estimated at that density (key_space.h). A stretch estimated at more than one and a half
// times its share (its group's estimated keys over the pieces asked for) is cut past its page
// into pieces one share apart at that density, up to 16, and the pieces are probed in the next
// round, heaviest stretches first, until every piece is near its share or the probe budget is
// spent (three probes for each piece asked for, and at most four for each page of keys seen past
// what exploring takes, so that a small bucket is not probed longer than it is listed).
//
// A page's density says little of the key space far past it where the keys use few of the byte
// values (hex digits), or all share a long prefix: a stretch reaching the end of the key space may
// be estimated at 256^8 times its keys. So an estimate is believed only some pages past its page
// in the first round, and further each round. A stretch not yet believed, and every stretch in
// the first round whatever its page suggests, is explored instead: pieces one page long, then
// growing fourfold, reach its end however far the estimate was off (or, where one page is already
// a large part of what is left, even pieces). The pieces then measure themselves, and pieces
// beyond the keys are counted exactly (none) by their probe.
//
// The points of a group are then chosen among its stretches' ends and keys seen in its probe
// pages, so that its pieces carry similar estimated numbers of keys. Every point is valid UTF-8,
// lies strictly inside its group and the points increase, so every key falls in exactly one range.
//
// Thread safety: safe from any thread, as the range lister's listings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/cos/range_lister.h"
#include "utils/context.h"
#include "utils/error.h"

namespace tarnwick::core {

// The keys under the prefix in (after, upto] ("" for `after`: from the start, "" for `upto`: to
// the end), to be cut into about `pieces` ranges.
struct KeyStretch {
  std::string after;
  std::string upto;
  size_t pieces = 1;
};

// Points inside `stretches` (sorted, disjoint, below `prefix`), in increasing order. Asks
// `parallel` probes at a time and adds the probes made to `requests`.
Result<std::vector<std::string>> CutByKeys(const utils::Context& ctx, const RangeLister& bucket,
                                           std::string_view prefix,
                                           const std::vector<KeyStretch>& stretches,
                                           size_t parallel, size_t& requests);

}  // namespace tarnwick::core
