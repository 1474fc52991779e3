// One folder of the served index: a directory of the listed tree with the changes taken in since
// (tree_changes.h), read through the same questions as IndexNode.
//
// A folder no change touched answers straight from the tree. One whose own files or sub-folders
// changed merges them once, when its rows are first asked for (a folder made only for its totals
// or its existence never merges): rows of the tree that changed or went are left out,
// rows added are put in their place in byte order of name, and a sub-folder whose last file went is
// gone. Totals are the tree's plus what the changes below moved them by.
//
// Thread safety: one thread at a time uses a Folder (its rows are merged on first use); copies are
// independent. It keeps its tree and changes alive.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/index/tree_changes.h"
#include "core/index/types.h"

namespace tarnwick::core {

// What is served: a listed tree and the changes taken in since it was listed (null: none).
struct ServedIndex {
  std::shared_ptr<const IndexTree> tree;
  std::shared_ptr<const TreeChanges> changes;
};

class Folder {
 public:
  // The folder at `segments` (exact names, outermost first; none for the root) of `index`;
  // nullopt when there is none: never listed and nothing added there, or gone with its last file.
  static std::optional<Folder> At(const ServedIndex& index, std::span<const std::string> segments);
  // The same at a path of names each followed by "/" ("a/b/", "" for the root).
  static std::optional<Folder> AtPath(const ServedIndex& index, std::string_view path);
  // A directory of a tree as listed, with no changes; the caller keeps the tree alive.
  // Deliberately implicit: wherever no changes are of interest (tests, benchmarks) a directory of
  // a tree stands for its folder.
  Folder(const IndexNode& listed);  // NOLINT(google-explicit-constructor)

  bool IsRoot() const { return path_.empty(); }
  std::string_view Name() const { return name_; }
  // The names from the root down to it, each followed by "/" ("" for the root).
  const std::string& Path() const { return path_; }

  size_t DirectoryCount() const;
  std::string_view DirectoryName(size_t i) const;
  Folder Directory(size_t i) const;
  size_t FileCount() const;
  std::string_view FileName(size_t i) const;
  FileDetails File(size_t i) const;
  int64_t FileSize(size_t i) const;
  std::optional<int64_t> FileSeconds(size_t i) const;
  std::string FileLastModified(size_t i) const;
  bool Empty() const { return DirectoryCount() == 0 && FileCount() == 0; }
  // At least as many rows as it has, without merging them: its listed rows and its changed ones.
  size_t RowsAtMost() const;

  // Files anywhere below it and their bytes.
  size_t FilesBelow() const;
  int64_t BytesBelow() const;

  // The directory of the listed tree it stands on (none for a folder only changes made).
  const std::optional<IndexNode>& Listed() const { return base_; }
  // What changed at and below it (null: nothing).
  const FolderChanges* Changes() const { return delta_; }
  // The last change at or below it; 0 while it is as listed.
  uint64_t Version() const { return delta_ ? delta_->version : 0; }
  const ServedIndex& Index() const { return index_; }

 private:
  struct Row {
    std::string_view name;
    std::optional<uint32_t> listed;      // its index in the listed directory
    const FileChange* change = nullptr;  // files: the changed state
  };
  struct Merged {
    std::vector<Row> dirs;
    std::vector<Row> files;
  };
  Folder(ServedIndex index, std::optional<IndexNode> base, std::string path, std::string name);
  // The merged rows, made on first use; null when the listed directory's rows stand as they are.
  const Merged* rows() const;
  static std::shared_ptr<const Merged> merge(const ServedIndex& index,
                                             const std::optional<IndexNode>& base,
                                             const FolderChanges& delta, const std::string& path);

  ServedIndex index_;
  std::optional<IndexNode> base_;
  const FolderChanges* delta_ = nullptr;
  std::string path_;
  std::string name_;
  bool needs_merge_ = false;                      // its own rows or sub-folders changed
  mutable std::shared_ptr<const Merged> merged_;  // made by rows()
};

}  // namespace tarnwick::core
