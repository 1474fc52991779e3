// Name search below a directory of a tree.
//
// A name matches when it contains the searched text, ASCII letters compared without case and every
// other byte exactly (so UTF-8 text such as Chinese names matches as typed). The walk reads the
// tree's path-order index, so results come out in byte order of their path below the directory
// searched, and costs no memory per object beyond that index.
//
// Thread safety: reads an immutable tree only; any number of searches may run at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/index/types.h"
#include "utils/context.h"

namespace tarnwick::core {

// Tests names for one searched text.
class NameMatcher {
 public:
  explicit NameMatcher(std::string_view text);
  // Whether `name` contains the text. An empty text matches every name.
  bool Matches(std::string_view name) const;

 private:
  bool matchesScalar(const char* p, size_t n, size_t from) const;
  bool restEqual(const char* p) const;

  std::string folded_;                             // the text with ASCII capitals made small
  std::array<unsigned char, 2> first_{}, last_{};  // both cases of the first and last byte
};

struct SearchResults {
  size_t total = 0;              // every match below the directory
  std::vector<TreeEntry> slice;  // matches [skip, skip + limit) of them, in path order
  bool stopped = false;          // `stop` ended the walk early: the results are incomplete
};

// The entries below `dir` (itself excluded) whose name contains `text`, leaving out the subtrees
// of `skipped` (directories of the same tree: each with everything below it; one that holds `dir`
// leaves nothing) and the files numbered `excluded` (IndexNode::FileNumber, sorted). With `stop`,
// the walk looks at it every few thousand entries and ends early once it is done.
SearchResults SearchBelow(const IndexNode& dir, std::string_view text, size_t skip, size_t limit,
                          const utils::Context* stop = nullptr,
                          std::span<const IndexNode> skipped = {},
                          std::span<const uint32_t> excluded = {});

// The names from below `ancestor` down to `entry` itself, outermost first ({"a", "b.txt"} for
// a/b.txt); `entry` must lie below `ancestor`.
std::vector<std::string_view> PathBelow(const IndexNode& ancestor, const TreeEntry& entry);

}  // namespace tarnwick::core
