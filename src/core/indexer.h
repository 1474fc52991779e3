// BuildTree: folds the flat listing into an immutable directory tree.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "core/types.h"

namespace tarnwick::core {

// Splits every key (with `prefixToRemove` cut off once, then one leading "/") at "/" and files it
// under its directories, in list order. A key that needs a directory where a file already stands is
// left out with the warning "警告: 路径 '<name>' 与文件 '<key>' 冲突，跳过。" through IndexLog; a file
// replaces whatever stood under its name before (file or whole directory). Keys with no name left
// are skipped. Takes the list by value and frees each record's text as it is copied into the tree,
// so that the list and the tree are not both held in full.
std::shared_ptr<const IndexTree> BuildTree(std::vector<FileInfo> files,
                                           std::string_view prefixToRemove);

}  // namespace tarnwick::core
