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
    if (!hidden_.empty() && folder.starts_with(hidden_.back())) continue;
    hidden_.push_back(std::move(folder));
  }
  for (const std::string& folder : hidden_) {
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

TreeVisibility::TreeVisibility(const Visibility& rights, const core::IndexNode& root) {
  for (const std::string& folder : rights.HiddenFolders()) {
    if (folder == "/") {
      root_hidden_ = true;
      continue;
    }
    std::optional<core::IndexNode> node = root;
    std::string_view rest = std::string_view(folder).substr(1);  // "a/b/"
    while (node && !rest.empty()) {
      const size_t slash = rest.find('/');
      node = node->FindDirectory(rest.substr(0, slash));
      rest.remove_prefix(slash + 1);
    }
    if (node) hidden_.push_back(*node);
  }
  if (root_hidden_) hidden_.assign(1, root);
}

bool TreeVisibility::Hides(const core::IndexNode& dir) const {
  return std::any_of(hidden_.begin(), hidden_.end(),
                     [&](const core::IndexNode& h) { return h.Contains(dir); });
}

FolderTotals TreeVisibility::TotalsOf(const core::IndexNode& dir) const {
  FolderTotals totals{dir.FilesBelow(), dir.BytesBelow()};
  for (const core::IndexNode& h : hidden_) {
    if (h.Contains(dir)) return {};
    if (dir.Contains(h)) {
      totals.files -= h.FilesBelow();
      totals.bytes -= h.BytesBelow();
    }
  }
  return totals;
}

const TreeVisibility& SeesEverything() {
  static const TreeVisibility everything;
  return everything;
}

}  // namespace tarnwick::site
