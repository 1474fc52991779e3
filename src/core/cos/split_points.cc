#include "core/cos/split_points.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "core/cos/key_probes.h"
#include "core/cos/parallel_work.h"

namespace tarnwick::core {
namespace {

constexpr std::string_view kDelimiter = "/";
// Delimiter listings asked in all (each costs one round trip, but several run side by side).
constexpr size_t kRequestBudget = 512;
// Pages read of the prefix's own listing: enough to see past several thousand loose files to the
// folders after them. Inside a folder, further pages are read only while they still show folders:
// a folder of files alone costs one request.
constexpr size_t kPagesAtTop = 16;

struct Folder {
  std::string prefix;
  double share = 0;  // estimated part of all objects from this point to the next
  bool looked_into = false;
};

// The sub-folders of `prefix` from its delimiter listing (see kPagesAtTop); `pages` is set to the
// requests made, `cut_short` to whether the listing went on past the pages read.
Result<std::vector<std::string>> subFolders(const utils::Context& ctx, const RangeLister& bucket,
                                            const std::string& prefix, bool top, size_t& pages,
                                            bool& cut_short) {
  std::vector<std::string> folders;
  std::string marker;
  for (pages = 1;; ++pages) {
    TW_ASSIGN_OR_RETURN(ListPage page, bucket.ListDelimitedPage(ctx, prefix, kDelimiter, marker));
    const bool more = top ? pages < kPagesAtTop : !page.common_prefixes.empty();
    for (auto& folder : page.common_prefixes) folders.push_back(std::move(folder));
    cut_short = page.truncated && !page.next_marker.empty();
    if (!cut_short || !more) break;
    marker = std::move(page.next_marker);
  }
  return folders;
}

// Points chosen from `folders` (sorted) so that each range carries about 1 / ranges of the
// shares, the prefix's own share (`first`) in the first range: a point starts a range when the
// shares before it have reached the next step. `shares` is set to each range's share.
std::vector<std::string> evenShares(std::vector<Folder>& folders, double first, size_t ranges,
                                    std::vector<double>& shares) {
  double total = first;
  for (const auto& f : folders) total += f.share;
  std::vector<std::string> points;
  if (total <= 0 || ranges < 2) {
    shares.assign(1, total);  // one range holds everything
    return points;
  }
  shares.assign(1, first);
  const double step = total / static_cast<double>(ranges);
  double before = first;
  double next = step;
  for (auto& f : folders) {
    if (before >= next * (1 - 1e-9)) {
      points.push_back(std::move(f.prefix));
      shares.push_back(0);
      next = (std::floor(before / step + 1e-9) + 1) * step;
    }
    before += f.share;
    shares.back() += f.share;
  }
  return points;
}

// The ranges that folders could not cut to their share (a folder of files alone, or no folders
// at all), each to be cut by its keys into as many pieces as it holds shares.
std::vector<KeyStretch> uncutRanges(const std::vector<std::string>& points,
                                    const std::vector<double>& shares, size_t ranges) {
  double total = 0;
  for (double share : shares) total += share;
  std::vector<KeyStretch> stretches;
  if (total <= 0) return stretches;
  for (size_t i = 0; i < shares.size(); ++i) {
    const auto pieces =
        static_cast<size_t>(std::lround(shares[i] / total * static_cast<double>(ranges)));
    if (pieces < 2) continue;
    stretches.push_back({i == 0 ? "" : points[i - 1], i == points.size() ? "" : points[i], pieces});
  }
  return stretches;
}

}  // namespace

Result<std::vector<std::string>> FindSplitPoints(const utils::Context& ctx,
                                                 const RangeLister& bucket, std::string_view prefix,
                                                 size_t ranges, size_t parallel, size_t* requests) {
  // folders[0] is the prefix itself: not a point, but looked into first.
  std::vector<Folder> folders{{std::string(prefix), 1.0, false}};
  const double small = 1.0 / static_cast<double>(std::max<size_t>(ranges, 1) * 4);
  size_t budget = kRequestBudget;
  size_t asked = 0;
  bool loose_top = false;  // the prefix's own listing showed more loose files than were read
  parallel = std::max<size_t>(parallel, 1);
  while (budget > 0) {
    // The heaviest folders not looked into yet, a batch of them side by side.
    std::vector<size_t> batch;
    for (size_t i = 0; i < folders.size(); ++i) {
      if (!folders[i].looked_into && folders[i].share > small) batch.push_back(i);
    }
    if (batch.empty()) break;
    const size_t take = std::min({batch.size(), parallel, budget});
    std::partial_sort(batch.begin(), batch.begin() + take, batch.end(),
                      [&](size_t a, size_t b) { return folders[a].share > folders[b].share; });
    batch.resize(take);

    const utils::Context group = ctx.Child();
    FirstFailure failure(group);
    std::vector<std::vector<std::string>> found(batch.size());
    std::vector<size_t> pages(batch.size(), 0);
    std::vector<char> cut_short(batch.size(), 0);
    RunOnWorkers(
        batch.size(), batch.size(),
        [&](size_t i) {
          bool more = false;
          auto sub =
              subFolders(group, bucket, folders[batch[i]].prefix, batch[i] == 0, pages[i], more);
          cut_short[i] = more;
          if (!sub) return failure.Record(sub.error());
          found[i] = std::move(sub).value();
        },
        [&] { return failure.Failed(); });
    if (auto error = failure.Get()) return *error;

    for (size_t i = 0; i < batch.size(); ++i) {
      budget -= std::min(budget, pages[i]);
      asked += pages[i];
      Folder& parent = folders[batch[i]];
      parent.looked_into = true;
      if (batch[i] == 0) loose_top = cut_short[i];
      if (found[i].empty()) continue;  // no sub-folders: it keeps its share
      const double each = parent.share / static_cast<double>(found[i].size());
      parent.share = 0;  // what remains before its first sub-folder: its loose files
      for (auto& name : found[i]) folders.push_back(Folder{std::move(name), each, false});
    }
  }
  // Too few folders to cut at, or loose files everywhere between them at the top (which folder
  // shares cannot weigh): the keys cut the whole key space.
  if (loose_top || folders.size() <= ranges) {
    auto cuts = CutByKeys(ctx, bucket, prefix, {KeyStretch{"", "", ranges}}, parallel, asked);
    if (requests) *requests = asked;
    return cuts;
  }
  // The prefix is where listing starts anyway; its share (its loose files where it has no
  // folders) belongs to the first range.
  const double first = folders.front().share;
  folders.erase(folders.begin());
  std::sort(folders.begin(), folders.end(),
            [](const Folder& a, const Folder& b) { return a.prefix < b.prefix; });
  std::vector<double> shares;
  std::vector<std::string> points = evenShares(folders, first, ranges, shares);

  // Where the folders leave ranges of many shares, the keys themselves cut them.
  const std::vector<KeyStretch> uncut = uncutRanges(points, shares, ranges);
  TW_ASSIGN_OR_RETURN(std::vector<std::string> cuts,
                      CutByKeys(ctx, bucket, prefix, uncut, parallel, asked));
  if (requests) *requests = asked;
  if (cuts.empty()) return points;
  std::vector<std::string> all;
  all.reserve(points.size() + cuts.size());
  std::merge(points.begin(), points.end(), cuts.begin(), cuts.end(), std::back_inserter(all));
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

}  // namespace tarnwick::core
