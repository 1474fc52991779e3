// Changes to a listed tree since it was listed: the overlay through which single objects the
// bucket reports added, changed or removed show at once, without a new listing and without
// rebuilding the tree of millions of objects.
//
// A TreeChanges is an immutable snapshot over one base tree. Apply makes the next snapshot from
// the states of some keys as the bucket gave them: each key is folded as the tree builder folds
// it (the prefix cut off, one leading "/", then the non-empty names between slashes), compared
// with what the base holds, and kept only when it differs (a key absent from both, or equal to the
// base, leaves nothing behind). Every folder above a change records how its totals moved, its own
// files and sub-folders that changed, and when and in which change it last moved, so a folder
// answers from the base plus its record (Folder, core/folder.h), and untouched folders stay as
// they were.
//
// Cost: Apply copies the snapshot (copy on write) and the records of the folders it touches, so
// its time grows with the changes held; the engine folds them into a new tree past a bound.
//
// Thread safety: immutable once made; any number of threads may read a snapshot.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/index/types.h"

namespace tarnwick::core {

// What the bucket holds of one key: the object, or nothing.
struct KeyState {
  std::string key;                 // the full object key, as stored
  std::optional<FileInfo> object;  // nullopt: the bucket holds no such key
};

// How one key's state was taken in.
enum class ChangeResult { kAdded, kChanged, kRemoved, kUnchanged, kSkipped };

// One file whose state differs from the base tree's.
struct FileChange {
  std::string dir;   // its folder's path: the names from the root, each + "/" ("" for the root)
  std::string name;  // its own name
  std::optional<FileInfo> now;        // nullopt: removed from the base
  std::optional<uint32_t> base_file;  // its number in the base tree (IndexNode::FileNumber)
  int64_t base_size = 0;              // its size there
};

// What changed at and below one folder.
struct FolderChanges {
  std::map<std::string, std::shared_ptr<const FileChange>, std::less<>> files;  // own, by name
  // Sub-folders with changes below them, by name: true when the base has no such folder.
  std::map<std::string, bool, std::less<>> dirs;
  int64_t files_delta = 0;  // files below, against the base
  int64_t bytes_delta = 0;
  uint64_t version = 0;  // the last change at or below it
  std::chrono::system_clock::time_point changed_at{};
};

class TreeChanges {
 public:
  // The snapshot after `states`, in order, on top of `previous` (null: none) over `base`, whose
  // listing had `prefix`. `version` numbers this change; `now` is when it was taken in. Each
  // state's outcome lands in `results` (same order) when given.
  static std::shared_ptr<const TreeChanges> Apply(
      const std::shared_ptr<const TreeChanges>& previous, const IndexTree& base,
      std::string_view prefix, std::span<const KeyState> states, uint64_t version,
      std::chrono::system_clock::time_point now, std::vector<ChangeResult>* results = nullptr);

  // The record of the folder at `path` ("a/b/", "" for the root); null: nothing changed there.
  const FolderChanges* Folder(std::string_view path) const;
  // Files whose state differs from the base.
  size_t Files() const { return files_.size(); }
  // The base tree's numbers of the files changed or removed, sorted.
  const std::vector<uint32_t>& BaseFilesChanged() const { return base_changed_; }
  // Every change, by path ("a/b/name"), for folding them into a new tree.
  const std::map<std::string, std::shared_ptr<const FileChange>>& Changes() const { return files_; }
  // Every folder's record, by path.
  const std::unordered_map<std::string, FolderChanges>& Folders() const { return folders_; }
  // Bytes held for the changes (records, texts, folder records).
  size_t MemoryBytes() const;

 private:
  // Takes one state in; its outcome.
  ChangeResult take(const IndexTree& base, std::string_view prefix, const KeyState& state,
                    uint64_t version, std::chrono::system_clock::time_point now);
  // Moves the records of `dir` and every folder above it by `files`/`bytes`.
  void account(const std::vector<std::string_view>& names, size_t depth, int64_t files,
               int64_t bytes, uint64_t version, std::chrono::system_clock::time_point now,
               const IndexTree& base);

  std::map<std::string, std::shared_ptr<const FileChange>> files_;  // by "dir" + "name"
  std::unordered_map<std::string, FolderChanges> folders_;          // by path
  std::vector<uint32_t> base_changed_;
};

}  // namespace tarnwick::core
