/*
 * Presents one folder of the served index as a single directory, whether its rows come from the
 * listed tree, from the changes taken in over it, or from both. The look-ups walk down from the
 * root, following the listed node and the changes of the same path in step, and below the root a
 * folder exists only while its net file count is above zero. Rows are merged on first need and
 * then kept; without changed rows, reads go straight to the listed node. Merged rows hold views
 * and pointers into the index, so the Folder must keep its index.
 */
#include "core/index/folder.h"

#include <algorithm>

namespace tarnwick::core {
namespace {

// Files below a folder: the listed directory's (if any) moved by its changes (if any).
int64_t filesBelow(const std::optional<IndexNode>& listed, const FolderChanges* delta) {
  return (listed ? static_cast<int64_t>(listed->FilesBelow()) : 0) +
         (delta ? delta->files_delta : 0);
}

}  // namespace

// `path` is the key the changes are looked up by, so it must be empty for the root and otherwise
// end in "/".
Folder::Folder(ServedIndex index, std::optional<IndexNode> base, std::string path, std::string name)
    : index_(std::move(index)), base_(base), path_(std::move(path)), name_(std::move(name)) {
  if (index_.changes) delta_ = index_.changes->Folder(path_);
  // A delta may carry only moved totals; the listed rows then stand as they are and no merge is
  // paid for.
  needs_merge_ = delta_ && (!delta_->files.empty() || !delta_->dirs.empty());
}

// A folder of the listed tree alone, with no changes. Climbing the parents yields names innermost
// first, so they are appended in reverse: b, a becomes "a/b/".
Folder::Folder(const IndexNode& listed) : base_(listed), name_(listed.Name()) {
  std::vector<std::string_view> names;
  for (IndexNode d = listed; !d.IsRoot(); d = d.Parent()) names.push_back(d.Name());
  for (auto it = names.rbegin(); it != names.rend(); ++it) path_.append(*it).push_back('/');
}

std::optional<Folder> Folder::At(const ServedIndex& index, std::span<const std::string> segments) {
  if (!index.tree) return std::nullopt;
  std::optional<IndexNode> node = index.tree->Root();
  std::string path;
  for (const std::string& segment : segments) {
    if (segment.empty()) return std::nullopt;
    // Once a segment is missing from the tree, the walk goes on through the changes alone.
    std::optional<IndexNode> child = node ? node->FindDirectory(segment) : std::nullopt;
    path.append(segment).push_back('/');
    const FolderChanges* delta = index.changes ? index.changes->Folder(path) : nullptr;
    // Every listed folder holds a file; one whose last file went is gone.
    if (filesBelow(child, delta) <= 0) return std::nullopt;
    node = child;
  }
  std::string name = segments.empty() ? "" : segments.back();
  return Folder(index, node, std::move(path), std::move(name));
}

// Each segment must be closed by "/": "a/b/" gives a, b, while "a/b" gives nullopt. An empty path
// is the root; "a//" yields an empty segment, which At refuses.
std::optional<Folder> Folder::AtPath(const ServedIndex& index, std::string_view path) {
  std::vector<std::string> segments;
  size_t from = 0;
  while (from < path.size()) {
    const size_t slash = path.find('/', from);
    if (slash == std::string_view::npos) return std::nullopt;
    segments.emplace_back(path.substr(from, slash - from));
    from = slash + 1;
  }
  return At(index, segments);
}

std::shared_ptr<const Folder::Merged> Folder::merge(const ServedIndex& index,
                                                    const std::optional<IndexNode>& base,
                                                    const FolderChanges& delta,
                                                    const std::string& path) {
  auto merged = std::make_shared<Merged>();
  auto byName = [](const Row& a, const Row& b) { return a.name < b.name; };
  const size_t dirs = base ? base->DirectoryCount() : 0;
  merged->dirs.reserve(dirs + delta.dirs.size());
  for (size_t i = 0; i < dirs; ++i) {
    const IndexNode child = base->Directory(i);
    const std::string_view name = child.Name();
    // Only sub-folders the delta names can have lost files, so the others skip the look-up.
    if (delta.dirs.contains(name)) {
      const FolderChanges* below = index.changes->Folder(path + std::string(name) + "/");
      if (filesBelow(child, below) <= 0) continue;  // its last file went
    }
    merged->dirs.push_back({name, static_cast<uint32_t>(i), nullptr});
  }
  for (const auto& [name, notListed] : delta.dirs) {
    // Listed sub-folders already got their row in the loop above; adding them here would show them
    // twice.
    if (!notListed) continue;
    const FolderChanges* below = index.changes->Folder(path + name + "/");
    if (filesBelow(std::nullopt, below) > 0) merged->dirs.push_back({name, std::nullopt, nullptr});
  }
  std::sort(merged->dirs.begin(), merged->dirs.end(), byName);

  const size_t files = base ? base->FileCount() : 0;
  merged->files.reserve(files + delta.files.size());
  for (size_t i = 0; i < files; ++i) {
    const std::string_view name = base->FileName(i);
    if (delta.files.contains(name)) continue;  // changed or removed: the change stands for it
    merged->files.push_back({name, static_cast<uint32_t>(i), nullptr});
  }
  for (const auto& [name, change] : delta.files) {
    // A change without `now` is a removal and leaves no row.
    if (change->now) merged->files.push_back({name, std::nullopt, change.get()});
  }
  std::sort(merged->files.begin(), merged->files.end(), byName);
  return merged;
}

// Null means that row i is simply the listed node's row i.
const Folder::Merged* Folder::rows() const {
  if (needs_merge_ && !merged_) merged_ = merge(index_, base_, *delta_, path_);
  return merged_.get();
}

// An upper bound that needs no merge: 10 listed files with one replaced and one removed give 12,
// though 9 rows remain.
size_t Folder::RowsAtMost() const {
  const size_t listed = base_ ? base_->DirectoryCount() + base_->FileCount() : 0;
  return listed + (delta_ ? delta_->files.size() + delta_->dirs.size() : 0);
}

size_t Folder::DirectoryCount() const {
  const Merged* merged = rows();
  if (merged) return merged->dirs.size();
  return base_ ? base_->DirectoryCount() : 0;
}

std::string_view Folder::DirectoryName(size_t i) const {
  const Merged* merged = rows();
  return merged ? merged->dirs[i].name : base_->Directory(i).Name();
}

Folder Folder::Directory(size_t i) const {
  const Merged* merged = rows();
  std::optional<IndexNode> child;
  if (!merged) {
    child = base_->Directory(i);
  } else if (merged->dirs[i].listed) {
    // Row numbers shift once rows are dropped or added, so the listed position is used: of a, b, c
    // with a gone, row 0 is listed 1.
    child = base_->Directory(*merged->dirs[i].listed);
  }
  // The child gets the same index and its full path, from which it finds its own changes.
  const std::string_view name = DirectoryName(i);
  return Folder(index_, child, path_ + std::string(name) + "/", std::string(name));
}

size_t Folder::FileCount() const {
  const Merged* merged = rows();
  if (merged) return merged->files.size();
  return base_ ? base_->FileCount() : 0;
}

std::string_view Folder::FileName(size_t i) const {
  const Merged* merged = rows();
  return merged ? merged->files[i].name : base_->FileName(i);
}

FileDetails Folder::File(size_t i) const {
  const Merged* merged = rows();
  if (merged) {
    const Row& row = merged->files[i];
    // `now` needs no check here, since merge makes no row for a removal.
    if (row.change)
      return {row.change->now->Key, row.change->now->Size, row.change->now->LastModified};
    return base_->File(*row.listed);
  }
  return base_->File(i);
}

int64_t Folder::FileSize(size_t i) const {
  const Merged* merged = rows();
  if (merged) {
    const Row& row = merged->files[i];
    return row.change ? row.change->now->Size : base_->FileSize(*row.listed);
  }
  return base_->FileSize(i);
}

std::optional<int64_t> Folder::FileSeconds(size_t i) const {
  const Merged* merged = rows();
  if (merged) {
    const Row& row = merged->files[i];
    if (row.change) return std::nullopt;  // its time is kept as text
    return base_->FileSeconds(*row.listed);
  }
  return base_->FileSeconds(i);
}

std::string Folder::FileLastModified(size_t i) const {
  const Merged* merged = rows();
  if (merged) {
    const Row& row = merged->files[i];
    return row.change ? row.change->now->LastModified : base_->FileLastModified(*row.listed);
  }
  return base_->FileLastModified(i);
}

size_t Folder::FilesBelow() const {
  // Clamped before the cast, as a negative count would turn into a huge size_t.
  return static_cast<size_t>(std::max<int64_t>(0, filesBelow(base_, delta_)));
}

int64_t Folder::BytesBelow() const {
  return (base_ ? base_->BytesBelow() : 0) + (delta_ ? delta_->bytes_delta : 0);
}

}  // namespace tarnwick::core
