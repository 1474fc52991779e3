#include "core/index/search.h"

#include <algorithm>
#include <cstring>

#include "core/index/name_signature.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnwick::core {
namespace {

constexpr unsigned char fold(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}
constexpr unsigned char upper(unsigned char c) {
  return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - ('a' - 'A')) : c;
}

#if defined(__SSE2__)
// Whether a 16-byte load at `p` would reach into the next page. A load that stays in the page of
// a readable byte cannot fault, even where it reads past the end of a name.
bool crossesPage(const char* p) { return (reinterpret_cast<uintptr_t>(p) & 4095) > 4096 - 16; }
#endif

}  // namespace

NameMatcher::NameMatcher(std::string_view text) {
  folded_.reserve(text.size());
  for (char c : text) folded_.push_back(static_cast<char>(fold(static_cast<unsigned char>(c))));
  if (!folded_.empty()) {
    const auto a = static_cast<unsigned char>(folded_.front());
    const auto z = static_cast<unsigned char>(folded_.back());
    first_ = {a, upper(a)};
    last_ = {z, upper(z)};
  }
}

bool NameMatcher::restEqual(const char* p) const {
  for (size_t j = 1; j + 1 < folded_.size(); ++j) {
    if (fold(static_cast<unsigned char>(p[j])) != static_cast<unsigned char>(folded_[j])) {
      return false;
    }
  }
  return true;
}

bool NameMatcher::matchesScalar(const char* p, size_t n, size_t from) const {
  const size_t m = folded_.size();
  for (size_t i = from; i + m <= n; ++i) {
    const auto a = static_cast<unsigned char>(p[i]);
    const auto z = static_cast<unsigned char>(p[i + m - 1]);
    if ((a == first_[0] || a == first_[1]) && (z == last_[0] || z == last_[1]) &&
        restEqual(p + i)) {
      return true;
    }
  }
  return false;
}

// Sixteen start positions at a time: those whose first and last byte agree with the text's are
// checked in full. Loads may read past the name (never past its page); those lanes are masked
// off, which address sanitizers cannot know.
__attribute__((no_sanitize_address)) bool NameMatcher::Matches(std::string_view name) const {
  const size_t m = folded_.size();
  const size_t n = name.size();
  if (m == 0) return true;
  if (m > n) return false;
  const char* p = name.data();
#if defined(__SSE2__)
  const size_t last = n - m;  // the last start position
  const __m128i a0 = _mm_set1_epi8(static_cast<char>(first_[0]));
  const __m128i a1 = _mm_set1_epi8(static_cast<char>(first_[1]));
  const __m128i z0 = _mm_set1_epi8(static_cast<char>(last_[0]));
  const __m128i z1 = _mm_set1_epi8(static_cast<char>(last_[1]));
  for (size_t i = 0; i <= last; i += 16) {
    const char* head = p + i;
    const char* tail = p + i + m - 1;
    if (crossesPage(head) || crossesPage(tail)) return matchesScalar(p, n, i);
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(head));
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tail));
    const __m128i hits = _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(h, a0), _mm_cmpeq_epi8(h, a1)),
                                       _mm_or_si128(_mm_cmpeq_epi8(t, z0), _mm_cmpeq_epi8(t, z1)));
    auto bits = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (last - i < 15) bits &= (1u << (last - i + 1)) - 1;
    while (bits != 0) {
      if (restEqual(head + __builtin_ctz(bits))) return true;
      bits &= bits - 1;
    }
  }
  return false;
#else
  return matchesScalar(p, n, 0);
#endif
}

// The walk looks at its stop context before each block of this many entries (well under a
// millisecond of walking), so an abandoned search ends at once; inside a block the loop is as
// tight as a walk without a stop context.
constexpr uint32_t kStopBlock = 0x4000;

// Reads the tree's arrays directly: the walk over a million entries is the hot loop.
class NameSearch {
 public:
  static SearchResults Run(const IndexNode& dir, std::string_view text, size_t skip, size_t limit,
                           const utils::Context* stop, std::span<const IndexNode> skipped,
                           std::span<const uint32_t> excluded) {
    SearchResults results;
    if (text.empty()) return results;
    const IndexTree& tree = *dir.tree_;
    const auto& self = tree.dirs_[dir.index_];
    // The runs [begin, end) of the path-order index left out (a skipped directory and everything
    // below it), in order; the walk goes over the stretches between them.
    std::vector<std::pair<uint32_t, uint32_t>> gaps;
    for (const IndexNode& s : skipped) {
      if (s.Contains(dir)) return results;
      const auto& d = tree.dirs_[s.index_];
      if (dir.Contains(s)) gaps.emplace_back(d.order_begin, d.order_end);
    }
    std::sort(gaps.begin(), gaps.end());
    NameSearch walk(tree, text, skip, limit, excluded, results);
    uint32_t at = self.order_begin + 1;
    for (const auto& [gap_begin, gap_end] : gaps) {
      if (gap_begin > at && !walk.stretch(at, gap_begin, stop)) return results;
      at = std::max(at, gap_end);
    }
    if (at < self.order_end) walk.stretch(at, self.order_end, stop);
    return results;
  }

 private:
  NameSearch(const IndexTree& tree, std::string_view text, size_t skip, size_t limit,
             std::span<const uint32_t> excluded, SearchResults& results)
      : tree_(tree),
        matcher_(text),
        need_(NameSignature(text)),
        skip_(skip),
        limit_(limit),
        excluded_(excluded),
        results_(results) {}

  // Walks entries [from, to) of the path-order index in blocks; false when `stop` ended it.
  bool stretch(uint32_t from, uint32_t to, const utils::Context* stop) {
    const ChunkedArray<uint32_t>& bits = tree_.NameBits();
    while (from < to) {
      if (stop && stop->Done()) {
        results_.stopped = true;
        return false;
      }
      const uint32_t block_end = to - from > kStopBlock ? from + kStopBlock : to;
      for (uint32_t i = from; i < block_end; ++i) {
        if ((bits[i] & need_) != need_) continue;
        visit(tree_.order_[i]);
      }
      from = block_end;
    }
    return true;
  }

  // An entry whose name signature may match: its name is compared in full.
  void visit(uint32_t ref) {
    std::string_view name;
    if (ref & IndexTree::kDirBit) {
      const auto& d = tree_.dirs_[ref & ~IndexTree::kDirBit];
      name = std::string_view(d.name, d.name_len);
    } else {
      name = tree_.files_[ref].Name();
    }
    if (!matcher_.Matches(name)) return;
    if (!excluded_.empty() && !(ref & IndexTree::kDirBit) &&
        std::binary_search(excluded_.begin(), excluded_.end(), ref)) {
      return;
    }
    if (results_.total >= skip_ && results_.total - skip_ < limit_) {
      results_.slice.push_back(TreeEntry(&tree_, ref));
    }
    ++results_.total;
  }

  const IndexTree& tree_;
  const NameMatcher matcher_;
  const uint32_t need_;
  const size_t skip_;
  const size_t limit_;
  const std::span<const uint32_t> excluded_;
  SearchResults& results_;
};

SearchResults SearchBelow(const IndexNode& dir, std::string_view text, size_t skip, size_t limit,
                          const utils::Context* stop, std::span<const IndexNode> skipped,
                          std::span<const uint32_t> excluded) {
  return NameSearch::Run(dir, text, skip, limit, stop, skipped, excluded);
}

std::vector<std::string_view> PathBelow(const IndexNode& ancestor, const TreeEntry& entry) {
  std::vector<std::string_view> names{entry.Name()};
  for (IndexNode d = entry.Parent(); !(d == ancestor) && !d.IsRoot(); d = d.Parent()) {
    names.push_back(d.Name());
  }
  std::reverse(names.begin(), names.end());
  return names;
}

}  // namespace tarnwick::core
