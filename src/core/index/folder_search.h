// Name search below a folder of the served index: the tree's search (search.h) with the changes
// taken in since it was listed, and with folders left out as a visitor's rights ask.
//
// Results come in byte order of their path below the folder (a folder's path taken with its "/"),
// as SearchBelow's do: the tree's matches, less the files that changed or went and the folders
// emptied or left out, merged with the matches among the files and folders the changes added (and
// the files they changed, with their new state).
//
// Thread safety: reads immutable trees and changes only; any number of searches may run at once.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/index/folder.h"
#include "core/index/types.h"
#include "utils/context.h"

namespace tarnwick::core {

struct FolderHit {
  bool directory = false;
  std::vector<std::string> names;  // from below the folder searched down to the entry
  FileDetails file;                // files only
};

struct FolderSearchResults {
  size_t total = 0;
  std::vector<FolderHit> slice;  // matches [skip, skip + limit)
  bool stopped = false;          // `stop` ended the walk early
};

// The entries below `folder` whose name contains `text` (see NameMatcher), leaving out the folders
// at `leftOut` (paths from the root, each name followed by "/", e.g. "a/b/"; none below another)
// with everything below them.
FolderSearchResults SearchFolder(const Folder& folder, std::string_view text, size_t skip,
                                 size_t limit, const utils::Context* stop = nullptr,
                                 std::span<const std::string> leftOut = {});

}  // namespace tarnwick::core
