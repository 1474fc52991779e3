// Which rows of a directory a page shows, and in which order: sorted by a column and cut into a
// page of rows (see view_query.h).
//
// Files follow the chosen column (size, or time of last modification as listed, an unreadable
// time counting as the oldest), ties broken by name ascending whichever the direction. Directories
// always come first, by name in the chosen direction, or by their total size (ties by name
// ascending) when sorting by size. A page is a run of that sequence: directories, then files.
//
// Thread safety: a pure function of its arguments; the node is immutable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/index/folder.h"
#include "site/view_query.h"
#include "site/visibility.h"

namespace tarnwick::site {

struct RowSlice {
  std::vector<uint32_t> dirs;   // indices for Folder::Directory, in order, this page only
  std::vector<uint32_t> files;  // indices for Folder::File / FileName, likewise
  size_t total = 0;             // rows of the whole directory
  size_t page = 1;              // the page shown, clamped to the last one
  size_t pages = 1;
};

// The rows `shown` leaves of `node` (a hidden directory's row is left out, and sizes are what
// the visitor sees); with neither sort nor paging: every such row in name order.
RowSlice SliceRows(const core::Folder& node, const DirectoryView& view,
                   const TreeVisibility& shown = SeesEverything());

}  // namespace tarnwick::site
