#include "core/split_points.h"

#include <algorithm>
#include <cmath>

#include "core/parallel_work.h"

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
// requests made.
Result<std::vector<std::string>> subFolders(const Context& ctx, const RangeLister& bucket,
                                            const std::string& prefix, bool top, size_t& pages) {
  std::vector<std::string> folders;
  std::string marker;
  for (pages = 1;; ++pages) {
    TW_ASSIGN_OR_RETURN(ListPage page, bucket.ListDelimitedPage(ctx, prefix, kDelimiter, marker));
    const bool more = top ? pages < kPagesAtTop : !page.common_prefixes.empty();
    for (auto& folder : page.common_prefixes) folders.push_back(std::move(folder));
    if (!page.truncated || page.next_marker.empty() || !more) break;
    marker = std::move(page.next_marker);
  }
  return folders;
}

// Points chosen from `folders` (sorted) so that each range carries about 1 / ranges of the
// shares: a point starts a range when the shares before it have reached the next step.
std::vector<std::string> evenShares(std::vector<Folder>& folders, size_t ranges) {
  double total = 0;
  for (const auto& f : folders) total += f.share;
  std::vector<std::string> points;
  if (total <= 0 || ranges < 2) return points;
  const double step = total / static_cast<double>(ranges);
  double before = 0;
  double next = step;
  for (auto& f : folders) {
    if (before >= next * (1 - 1e-9)) {
      points.push_back(std::move(f.prefix));
      next = (std::floor(before / step + 1e-9) + 1) * step;
    }
    before += f.share;
  }
  return points;
}

}  // namespace

Result<std::vector<std::string>> FindSplitPoints(const Context& ctx, const RangeLister& bucket,
                                                 std::string_view prefix, size_t ranges,
                                                 size_t parallel) {
  // folders[0] is the prefix itself: not a point, but looked into first.
  std::vector<Folder> folders{{std::string(prefix), 1.0, false}};
  const double small = 1.0 / static_cast<double>(std::max<size_t>(ranges, 1) * 4);
  size_t budget = kRequestBudget;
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

    const Context group = ctx.Child();
    FirstFailure failure(group);
    std::vector<std::vector<std::string>> found(batch.size());
    std::vector<size_t> pages(batch.size(), 0);
    RunOnWorkers(
        batch.size(), batch.size(),
        [&](size_t i) {
          auto sub = subFolders(group, bucket, folders[batch[i]].prefix, batch[i] == 0, pages[i]);
          if (!sub) return failure.Record(sub.error());
          found[i] = std::move(sub).value();
        },
        [&] { return failure.Failed(); });
    if (auto error = failure.Get()) return *error;

    for (size_t i = 0; i < batch.size(); ++i) {
      budget -= std::min(budget, pages[i]);
      Folder& parent = folders[batch[i]];
      parent.looked_into = true;
      if (found[i].empty()) continue;  // no sub-folders: it keeps its share
      const double each = parent.share / static_cast<double>(found[i].size());
      parent.share = 0;  // what remains before its first sub-folder: its loose files
      for (auto& name : found[i]) folders.push_back(Folder{std::move(name), each, false});
    }
  }
  // The prefix is where listing starts anyway; its share belongs to the first range.
  folders.erase(folders.begin());
  std::sort(folders.begin(), folders.end(),
            [](const Folder& a, const Folder& b) { return a.prefix < b.prefix; });
  return evenShares(folders, ranges);
}

}  // namespace tarnwick::core
