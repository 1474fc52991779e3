// Folding a flat listing into an immutable directory tree: TreeBuilder takes the listing a page at
// a time as it arrives (the whole listing is never held), BuildTree takes a complete one.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "core/index/types.h"

namespace tarnwick::core {

class TreeBuilderImpl;

// Splits every key (with `prefixToRemove` cut off once, then one leading "/") at "/" and files it
// under its directories, in list order. A key that needs a directory where a file already stands is
// left out with the warning "警告: 路径 '<name>' 与文件 '<key>' 冲突，跳过。" through IndexLog; a
// file replaces whatever stood under its name before (file or whole directory). Keys with no name
// left are skipped.
//
// Thread safety: one builder is used by one thread at a time.
class TreeBuilder {
 public:
  // Trees of more than `copy_records_up_to` files move their records into place when finished
  // instead of copying them: slower, but without a second set of records at the peak.
  static constexpr size_t kCopyRecordsUpTo = 2'000'000;
  explicit TreeBuilder(std::string_view prefixToRemove,
                       size_t copy_records_up_to = kCopyRecordsUpTo);
  ~TreeBuilder();
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;

  // Folds the next objects of the listing, in list order. Each record's text is released as it is
  // taken into the tree, so a page and the tree are never both held in full.
  void Add(std::vector<FileInfo>& page);
  void Add(FileInfo& info);
  // Objects folded so far (skipped ones included).
  size_t Added() const;

  // The finished tree. Called once; the builder holds nothing afterwards.
  std::shared_ptr<const IndexTree> Finish();

 private:
  std::unique_ptr<TreeBuilderImpl> impl_;
};

// The non-empty "/"-separated names of `rel` into `names` (cleared first); their total length.
size_t SplitKeyNames(std::string_view rel, std::vector<std::string_view>& names);

// The names a key folds into as TreeBuilder files it: the prefix cut off when the key begins with
// it, then one leading "/", then the non-empty names between slashes. Empty: nothing to file.
std::vector<std::string_view> FoldedNames(std::string_view key, std::string_view prefix);

// The tree of a complete listing: a TreeBuilder fed with `files`.
std::shared_ptr<const IndexTree> BuildTree(std::vector<FileInfo> files,
                                           std::string_view prefixToRemove);

}  // namespace tarnwick::core
