/*
 * Reduces a visitor's hidden folders to a sorted set of path prefixes with no nesting, and answers
 * by prefix matching. Binding that set to an index looks up each hidden folder's totals once, so
 * the totals of folders above can be corrected by subtraction. The trailing slash of each path
 * keeps "/a/" from matching "/ab/".
 */
#include "site/visibility.h"

#include <algorithm>
#include <optional>

namespace tarnwick::site {

Visibility::Visibility(std::vector<std::string> folders) {
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  // In sorted order a folder comes right after the folders above it, so one look at the last
  // kept folder finds whether a hidden one holds it.
  for (std::string& folder : folders) {
    // Given "/a/", "/a/b/" and "/c/", the second is skipped and the other two stay.
    if (!hidden_.empty() && folder.starts_with(hidden_.back())) continue;
    hidden_.push_back(std::move(folder));
  }
  for (const std::string& folder : hidden_) {
    // The list is sorted and reduced by now, so the same rights given in another order make the
    // same key.
    key_ += folder;
    key_.push_back('\n');
  }
}

bool Visibility::HidesFolder(std::string_view path) const {
  for (const std::string& folder : hidden_) {
    if (path.starts_with(folder)) return true;
  }
  return false;
}

bool Visibility::HidesFolder(std::span<const std::string> segments) const {
  if (hidden_.empty()) return false;
  std::string path = "/";
  for (const std::string& segment : segments) path.append(segment).push_back('/');
  return HidesFolder(path);
}

TreeVisibility::TreeVisibility(const Visibility& rights, const core::ServedIndex& index) {
  for (const std::string& folder : rights.HiddenFolders()) {
    std::string path = folder.substr(1);  // "a/b/", "" for the root
    FolderTotals totals;
    if (std::optional<core::Folder> found = core::Folder::AtPath(index, path)) {
      // A folder not found keeps zero totals and so subtracts nothing, yet its path still joins
      // both lists.
      totals = {found->FilesBelow(), found->BytesBelow()};
    }
    hidden_.push_back({path, totals});
    paths_.push_back(std::move(path));
  }
}

bool TreeVisibility::Hides(const core::Folder& folder) const {
  return std::any_of(hidden_.begin(), hidden_.end(),
                     [&](const Hidden& h) { return folder.Path().starts_with(h.path); });
}

FolderTotals TreeVisibility::TotalsOf(const core::Folder& folder) const {
  FolderTotals totals{folder.FilesBelow(), folder.BytesBelow()};
  for (const Hidden& h : hidden_) {
    if (folder.Path().starts_with(h.path)) return {};
    if (h.path.starts_with(folder.Path())) {
      // No file is subtracted twice, since no hidden folder lies below another: 100 files with
      // hidden folders of 30 and 20 leave 50.
      totals.files -= h.totals.files;
      totals.bytes -= h.totals.bytes;
    }
  }
  return totals;
}

const TreeVisibility& SeesEverything() {
  static const TreeVisibility everything;
  return everything;
}

}  // namespace tarnwick::site
