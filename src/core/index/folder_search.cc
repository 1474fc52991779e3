#include "core/index/folder_search.h"

#include <algorithm>
#include <optional>

#include "core/index/search.h"

namespace tarnwick::core {
namespace {

// A hit's place in path order: its names below the folder joined by "/", a folder's with a "/".
std::string orderKey(const FolderHit& hit) {
  std::string key;
  for (const std::string& name : hit.names) {
    if (!key.empty()) key.push_back('/');
    key.append(name);
  }
  if (hit.directory) key.push_back('/');
  return key;
}

bool leftOutPath(std::span<const std::string> leftOut, std::string_view path) {
  return std::any_of(leftOut.begin(), leftOut.end(),
                     [&](const std::string& p) { return path.starts_with(p); });
}

// The names below `folder` of the entry at `path` ("a/b/c/" or "a/b/c.txt" from the root).
std::vector<std::string> namesBelow(const Folder& folder, std::string_view path) {
  path.remove_prefix(folder.Path().size());
  std::vector<std::string> names;
  size_t from = 0;
  while (from < path.size()) {
    size_t slash = path.find('/', from);
    if (slash == std::string_view::npos) slash = path.size();
    names.emplace_back(path.substr(from, slash - from));
    from = slash + 1;
  }
  return names;
}

}  // namespace

FolderSearchResults SearchFolder(const Folder& folder, std::string_view text, size_t skip,
                                 size_t limit, const utils::Context* stop,
                                 std::span<const std::string> leftOut) {
  FolderSearchResults results;
  if (text.empty() || leftOutPath(leftOut, folder.Path())) return results;
  const ServedIndex& index = folder.Index();
  const NameMatcher matcher(text);

  // What the changes add below the folder: files added or changed, folders made.
  std::vector<FolderHit> added;
  std::vector<IndexNode> skipped;
  std::span<const uint32_t> excluded;
  if (index.changes) {
    excluded = index.changes->BaseFilesChanged();
    for (const auto& [path, change] : index.changes->Changes()) {
      if (!change->now || !path.starts_with(folder.Path()) || leftOutPath(leftOut, change->dir)) {
        continue;
      }
      if (!matcher.Matches(change->name)) continue;
      added.push_back({false,
                       namesBelow(folder, path),
                       {change->now->Key, change->now->Size, change->now->LastModified}});
    }
    for (const auto& [path, record] : index.changes->Folders()) {
      if (!path.starts_with(folder.Path())) continue;
      for (const auto& [name, notListed] : record.dirs) {
        const std::string child = path + name + "/";
        if (leftOutPath(leftOut, child)) continue;
        const FolderChanges* below = index.changes->Folder(child);
        const int64_t moved = below ? below->files_delta : 0;
        if (notListed) {
          // A folder only changes made: there while a file is left in it.
          if (moved > 0 && matcher.Matches(name)) {
            added.push_back({true, namesBelow(folder, child), {}});
          }
          continue;
        }
        // A listed folder whose last file went: its subtree is left out of the tree's walk.
        const std::optional<Folder> listed = Folder::AtPath({index.tree, nullptr}, child);
        if (listed && listed->Listed() &&
            static_cast<int64_t>(listed->Listed()->FilesBelow()) + moved <= 0) {
          skipped.push_back(*listed->Listed());
        }
      }
    }
    std::sort(added.begin(), added.end(),
              [](const FolderHit& a, const FolderHit& b) { return orderKey(a) < orderKey(b); });
  }
  for (const std::string& path : leftOut) {
    if (const std::optional<Folder> listed = Folder::AtPath({index.tree, nullptr}, path)) {
      if (listed->Listed()) skipped.push_back(*listed->Listed());
    }
  }

  // The tree's matches around the slice asked for: with k added matches, the slice holds tree
  // matches from skip - k on at most, limit + k of them.
  const size_t k = added.size();
  const size_t from = skip > k ? skip - k : 0;
  SearchResults listed;
  if (folder.Listed()) {
    listed = SearchBelow(*folder.Listed(), text, from, limit + k, stop, skipped, excluded);
    if (listed.stopped) {
      results.stopped = true;
      return results;
    }
  }
  results.total = listed.total + k;
  std::vector<FolderHit> window;
  window.reserve(listed.slice.size());
  for (const TreeEntry& entry : listed.slice) {
    FolderHit hit;
    hit.directory = entry.IsDirectory();
    for (std::string_view name : PathBelow(*folder.Listed(), entry)) hit.names.emplace_back(name);
    if (!hit.directory) hit.file = entry.AsFile();
    window.push_back(std::move(hit));
  }
  // The window's first hit stands at `from` plus the added hits before it.
  size_t at = from;
  size_t a = 0;
  if (from > 0 && !window.empty()) {
    const std::string first = orderKey(window.front());
    while (a < added.size() && orderKey(added[a]) < first) ++a;
    at += a;
  }
  size_t w = 0;
  while ((w < window.size() || a < added.size()) && at < skip + limit) {
    const bool takeAdded =
        w == window.size() || (a < added.size() && orderKey(added[a]) < orderKey(window[w]));
    FolderHit& next = takeAdded ? added[a++] : window[w++];
    if (at >= skip) results.slice.push_back(std::move(next));
    ++at;
  }
  return results;
}

}  // namespace tarnwick::core
