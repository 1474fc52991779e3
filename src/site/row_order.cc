/*
 * Works out a page's rows by sorting index lists rather than the rows themselves. It drops hidden
 * directories, orders directories and files separately, and only then cuts the page out of the two
 * lists laid end to end. The counts are taken after the hiding, so totals and page numbers do not
 * include hidden directories.
 */
#include "site/row_order.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>

#include "utils/time_text.h"

namespace tarnwick::site {

RowSlice SliceRows(const core::Folder& node, const DirectoryView& view,
                   const TreeVisibility& shown) {
  RowSlice slice;
  const bool hidden = shown.Hides(node);  // a hidden root: an empty page
  std::vector<uint32_t> dirs(hidden ? 0 : node.DirectoryCount());
  std::vector<uint32_t> files(hidden ? 0 : node.FileCount());
  std::iota(dirs.begin(), dirs.end(), 0u);  // name order, as the node keeps them
  std::iota(files.begin(), files.end(), 0u);
  if (!shown.SeesEverything()) {
    std::erase_if(dirs, [&](uint32_t i) { return shown.Hides(node.Directory(i)); });
  }
  const size_t dirCount = dirs.size();
  const size_t fileCount = files.size();

  const bool desc = view.descending;
  switch (view.sort) {
    case SortColumn::kNone:
      break;
    case SortColumn::kName:
      if (desc) {
        std::reverse(dirs.begin(), dirs.end());
        std::reverse(files.begin(), files.end());
      }
      break;
    case SortColumn::kTime: {
      // Directories have no time key here and go by name in the chosen direction.
      if (desc) std::reverse(dirs.begin(), dirs.end());
      std::vector<int64_t> when(fileCount);
      for (size_t i = 0; i < fileCount; ++i) {
        // Most times are kept as numbers; only the others need their text parsed.
        if (const std::optional<int64_t> seconds = node.FileSeconds(i)) {
          when[i] = *seconds;
        } else {
          const auto parsed = utils::ParseRfc3339(node.FileLastModified(i));
          // The smallest value puts an unreadable time first when ascending and last when
          // descending.
          when[i] =
              parsed ? parsed->time_since_epoch().count() : std::numeric_limits<int64_t>::min();
        }
      }
      // Stable: equal times keep name order.
      std::stable_sort(files.begin(), files.end(), [&](uint32_t a, uint32_t b) {
        // The direction is in the comparison; sorting upwards and reversing would turn the name
        // order of equal times around as well.
        return desc ? when[a] > when[b] : when[a] < when[b];
      });
      break;
    }
    case SortColumn::kSize: {
      // Indexed by the node's own directory number, not by position in `dirs`, which may have lost
      // entries; hence the full count.
      std::vector<int64_t> bytes(node.DirectoryCount());
      for (uint32_t i : dirs) bytes[i] = shown.TotalsOf(node.Directory(i)).bytes;
      std::stable_sort(dirs.begin(), dirs.end(), [&](uint32_t a, uint32_t b) {
        return desc ? bytes[a] > bytes[b] : bytes[a] < bytes[b];
      });
      std::stable_sort(files.begin(), files.end(), [&](uint32_t a, uint32_t b) {
        const int64_t x = node.FileSize(a), y = node.FileSize(b);
        return desc ? x > y : x < y;
      });
      break;
    }
  }

  slice.total = dirCount + fileCount;
  if (!view.paged) {
    slice.dirs = std::move(dirs);
    slice.files = std::move(files);
    return slice;
  }
  slice.pages = PageCount(slice.total, view.per_page);
  slice.page = ClampPage(view.page, slice.total, view.per_page);
  // Pages count from 1, so ClampPage must not give 0 or the subtraction wraps. With 3 directories,
  // 5 files and 4 rows a page, page 1 takes rows 0 to 3 (all directories and file 0 of the sorted
  // list), and page 2 rows 4 to 7, files 1 to 4.
  const size_t begin = (slice.page - 1) * view.per_page;
  const size_t end = std::min(slice.total, begin + view.per_page);
  for (size_t row = begin; row < end; ++row) {
    if (row < dirCount) {
      slice.dirs.push_back(dirs[row]);
    } else {
      slice.files.push_back(files[row - dirCount]);
    }
  }
  return slice;
}

}  // namespace tarnwick::site
