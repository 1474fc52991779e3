// What one visitor may see of the index: folders hidden from them, each with everything below it.
//
// A hidden folder is absent for its visitor: its row is left out of its parent's listing and of
// search results, its page answers as a folder that does not exist, and the totals of every folder
// above it count none of its files. Visitors with the same hidden folders see the same pages, so
// their answers share cached renders (Key).
//
// Visibility holds the folders as paths and is made once per visitor's rights; TreeVisibility is
// the same folders found in what is served, made per render.
//
// Thread safety: both are immutable once made; any number of threads may read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/index/folder.h"
#include "core/index/types.h"

namespace tarnwick::site {

struct FolderTotals {
  size_t files = 0;
  int64_t bytes = 0;
};

class Visibility {
 public:
  // Sees everything.
  Visibility() = default;
  // Hides the folders at `folders`: decoded paths from the root, each beginning and ending with
  // "/" ("/" itself hides everything). A folder below another one hidden adds nothing.
  explicit Visibility(std::vector<std::string> folders);

  bool SeesEverything() const { return hidden_.empty(); }
  // Whether the folder at the decoded path `path` ("/" or "/a/b/") is hidden.
  bool HidesFolder(std::string_view path) const;
  // The same for the folder reached by `segments` (none for the root).
  bool HidesFolder(std::span<const std::string> segments) const;
  const std::vector<std::string>& HiddenFolders() const { return hidden_; }
  // The part of a page's cache key these rights make: empty when everything is seen.
  const std::string& Key() const { return key_; }

 private:
  std::vector<std::string> hidden_;  // sorted, none below another
  std::string key_;
};

class TreeVisibility {
 public:
  // Sees everything of any index.
  TreeVisibility() = default;
  // `rights` over what `index` serves.
  TreeVisibility(const Visibility& rights, const core::ServedIndex& index);

  bool SeesEverything() const { return hidden_.empty(); }
  // Whether `folder` is hidden (it, or a folder above it, is).
  bool Hides(const core::Folder& folder) const;
  // The files below `folder` and their bytes as the visitor sees them; none for a hidden one.
  FolderTotals TotalsOf(const core::Folder& folder) const;
  // The hidden folders as folder paths ("a/b/", "" for the root), for searches to leave out.
  const std::vector<std::string>& HiddenPaths() const { return paths_; }

 private:
  struct Hidden {
    std::string path;  // "a/b/"
    FolderTotals totals;
  };
  std::vector<Hidden> hidden_;      // those that exist, with their totals
  std::vector<std::string> paths_;  // every hidden path
};

// What sees everything: the visibility of an answer without access rules.
const TreeVisibility& SeesEverything();

}  // namespace tarnwick::site
