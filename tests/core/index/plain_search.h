// The plain reference that the name search is held against: every entry below a directory,
// walked with the tree's per-directory accessors and matched by a simple scan.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/index/types.h"

namespace tarnwick::testing {

// Every entry below `node` as its path below the directory first searched ("a/", "a/b.txt"),
// paired with its name, found by the tree's per-directory accessors.
inline void collect(const core::IndexNode& node, const std::string& path,
                    std::vector<std::pair<std::string, std::string>>& out) {
  for (size_t i = 0; i < node.DirectoryCount(); ++i) {
    const core::IndexNode sub = node.Directory(i);
    const std::string p = path + std::string(sub.Name()) + "/";
    out.emplace_back(p, std::string(sub.Name()));
    collect(sub, p, out);
  }
  for (size_t i = 0; i < node.FileCount(); ++i) {
    out.emplace_back(path + std::string(node.FileName(i)), std::string(node.FileName(i)));
  }
}

// Plain reference: ASCII letters without case, all other bytes exactly.
inline bool contains(const std::string& name, const std::string& text) {
  auto low = [](std::string s) {
    for (char& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
  };
  return low(name).find(low(text)) != std::string::npos;
}

inline std::vector<std::string> plainScan(const core::IndexNode& dir, const std::string& text) {
  std::vector<std::pair<std::string, std::string>> all;
  collect(dir, "", all);
  std::vector<std::string> paths;
  for (const auto& [path, name] : all) {
    if (contains(name, text)) paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());  // byte order
  return paths;
}

}  // namespace tarnwick::testing
