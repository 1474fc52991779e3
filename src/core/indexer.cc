#include "core/indexer.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/huge_page_array.h"
#include "utils/logger.h"

namespace tarnwick::core {

// Builds an IndexTree in two phases.
//
// Insert: objects are applied one by one in list order, exactly as the folding rules say. Every
// (parent directory, name) pair lives in one flat open-addressing table whose entries point at a
// directory id or a file record; a file that replaces a directory just re-points the entry, which
// leaves the old subtree unreachable. Consecutive keys of a listing share their directories, so
// the directory chain of the previous object is reused without probing the table.
//
// Freeze: the reachable entries are grouped by parent (insertion order, mostly sorted already),
// sorted byte-wise, and laid out breadth-first so that each directory's sub-directories and files
// are contiguous runs of the final arrays.
class TreeBuilderImpl {
 public:
  explicit TreeBuilderImpl(size_t expected_files) : tree_(std::make_shared<IndexTree>()) {
    dirs_.push_back(BuildDir{"", 0});
    resizeTable(tableSizeFor(expected_files + expected_files / 8 + 16));
  }

  void Add(FileInfo& info, std::string_view prefix) {
    // Copy the key and its time text into the tree first: names are views into this copy.
    const size_t key_len = info.Key.size();
    const size_t time_len = info.LastModified.size();
    char* text = allocText(key_len + time_len);
    std::memcpy(text, info.Key.data(), key_len);
    std::memcpy(text + key_len, info.LastModified.data(), time_len);
    const int64_t size = info.Size;
    // The record's own text is released now so that the list and the tree are not both held.
    std::string().swap(info.Key);
    std::string().swap(info.LastModified);

    std::string_view key(text, key_len);
    std::string_view rel = key;
    if (rel.substr(0, prefix.size()) == prefix) rel.remove_prefix(prefix.size());
    if (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);

    splitNames(rel);
    if (parts_.empty()) return;  // the prefix itself, or only slashes

    // Walk the directories; reuse the previous object's chain while the names agree.
    const size_t dir_parts = parts_.size() - 1;
    size_t depth = 0;
    while (depth < dir_parts && depth < chain_.size() && chain_[depth].name == parts_[depth]) {
      ++depth;
    }
    chain_.resize(depth);
    uint32_t dir = depth == 0 ? 0 : chain_[depth - 1].dir;
    for (; depth < dir_parts; ++depth) {
      std::string_view name = parts_[depth];
      uint32_t* value = findOrInsert(dir, name);
      if (*value == kNone) {
        *value = static_cast<uint32_t>(dirs_.size());
        dirs_.push_back(BuildDir{name.data(), static_cast<uint32_t>(name.size())});
      } else if (*value & kFileBit) {
        utils::IndexLog("警告: 路径 '{}' 与文件 '{}' 冲突，跳过。", name, key);
        return;
      }
      dir = *value;
      chain_.push_back(ChainLink{name, dir});
    }

    std::string_view name = parts_.back();
    uint32_t* value = findOrInsert(dir, name);
    *value = static_cast<uint32_t>(files_.size()) | kFileBit;
    files_.push_back(IndexTree::FileRecord{
        text, size, static_cast<uint32_t>(key_len), static_cast<uint32_t>(name.data() - text),
        static_cast<uint32_t>(name.size()), static_cast<uint32_t>(time_len)});
  }

  // Warms the table slot that the file of `next` will probe, while the current object is still
  // being worked on. Only the common case is covered: its directories are the chain just walked.
  void Prefetch(const FileInfo& next, std::string_view prefix) {
    std::string_view rel = next.Key;
    if (rel.substr(0, prefix.size()) == prefix) rel.remove_prefix(prefix.size());
    size_t depth = 0;
    uint32_t dir = 0;
    const char* p = rel.data();
    const char* end = p + rel.size();
    std::string_view last;
    while (p < end) {
      const char* slash = static_cast<const char*>(std::memchr(p, '/', end - p));
      if (slash == nullptr) slash = end;
      if (slash > p) {
        if (!last.empty()) {  // the previous name was a directory
          if (depth >= chain_.size() || chain_[depth].name != last) return;
          dir = chain_[depth++].dir;
        }
        last = std::string_view(p, slash - p);
      }
      p = slash + 1;
    }
    if (last.empty()) return;
    __builtin_prefetch(&table_[hashOf(dir, last) & mask_]);
  }

  std::shared_ptr<const IndexTree> Freeze() {
    // Group entries by parent, keeping insertion order within a parent (counting sort).
    std::vector<uint32_t> start(dirs_.size() + 1, 0);
    for (size_t i = 0; i < entries_.size(); ++i) ++start[entries_[i].parent + 1];
    for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    std::vector<uint32_t> grouped(entries_.size());
    {
      std::vector<uint32_t> next(start.begin(), start.end() - 1);
      for (uint32_t i = 0; i < entries_.size(); ++i) grouped[next[entries_[i].parent]++] = i;
    }
    // The table is no longer needed; give its memory back before the final arrays grow.
    table_ = HugePageArray<uint64_t>();

    auto& out_dirs = tree_->dirs_;
    auto& out_files = tree_->files_;
    out_dirs.push_back(IndexTree::DirRecord{"", 0, 0, 0, 0, 0, 0, 0, 0, 0});
    std::vector<uint32_t> build_id_of{0};  // build dir id of each output dir, in output order

    std::vector<uint32_t> sub_dirs, sub_files;
    for (size_t out = 0; out < out_dirs.size(); ++out) {
      const uint32_t bid = build_id_of[out];
      sub_dirs.clear();
      sub_files.clear();
      for (uint32_t g = start[bid]; g < start[bid + 1]; ++g) {
        const Entry& e = entries_[grouped[g]];
        (e.value & kFileBit ? sub_files : sub_dirs).push_back(e.value & ~kFileBit);
      }
      auto dir_less = [&](uint32_t a, uint32_t b) { return dirView(a) < dirView(b); };
      auto file_less = [&](uint32_t a, uint32_t b) { return fileView(a) < fileView(b); };
      if (!std::is_sorted(sub_dirs.begin(), sub_dirs.end(), dir_less)) {
        std::sort(sub_dirs.begin(), sub_dirs.end(), dir_less);
      }
      if (!std::is_sorted(sub_files.begin(), sub_files.end(), file_less)) {
        std::sort(sub_files.begin(), sub_files.end(), file_less);
      }
      auto& rec = out_dirs[out];
      rec.first_dir = static_cast<uint32_t>(out_dirs.size());
      rec.dir_count = static_cast<uint32_t>(sub_dirs.size());
      rec.first_file = static_cast<uint32_t>(out_files.size());
      rec.file_count = static_cast<uint32_t>(sub_files.size());
      for (uint32_t d : sub_dirs) {
        out_dirs.push_back(
            IndexTree::DirRecord{dirs_[d].name, dirs_[d].len, 0, 0, 0, 0, 0, 0, 0, 0});
        build_id_of.push_back(d);
      }
      int64_t bytes = 0;
      for (uint32_t f : sub_files) {
        out_files.push_back(files_[f]);
        bytes += files_[f].size;
      }
      rec.files_below = rec.file_count;
      rec.bytes_below = bytes;
    }
    // Folder totals: sub-directories come after their parent in the breadth-first layout, so a
    // walk from the back sees every directory's children complete before the directory itself.
    for (size_t out = out_dirs.size(); out-- > 0;) {
      auto& rec = out_dirs[out];
      for (uint32_t c = rec.first_dir; c < rec.first_dir + rec.dir_count; ++c) {
        rec.files_below += out_dirs[c].files_below;
        rec.bytes_below += out_dirs[c].bytes_below;
      }
    }
    layOutPathOrder();
    tree_->text_blocks_ = std::move(blocks_);
    tree_->text_bytes_ = text_bytes_;
    return tree_;
  }

 private:
  static constexpr uint32_t kFileBit = 0x80000000u;
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  static constexpr size_t kBlockSize = 1 << 20;

  struct BuildDir {
    const char* name;
    uint32_t len;
  };
  struct Entry {
    const char* name;
    uint32_t len;
    uint32_t parent;
    uint32_t value;  // dir id, or file index | kFileBit, or kNone while being created
  };
  struct ChainLink {
    std::string_view name;
    uint32_t dir;
  };

  std::string_view dirView(uint32_t d) const { return {dirs_[d].name, dirs_[d].len}; }
  std::string_view fileView(uint32_t f) const {
    const auto& r = files_[f];
    return {r.text + r.name_off, r.name_len};
  }

  // Fills the tree's path-order index by a depth-first walk: in every directory, its files and
  // sub-directories merged in byte order of name, a sub-directory's name taken with its "/"
  // (which is how its paths compare), each sub-directory followed by its own subtree.
  void layOutPathOrder() {
    auto& dirs = tree_->dirs_;
    auto& files = tree_->files_;
    auto& order = tree_->order_;
    auto dirName = [&](uint32_t d) { return std::string_view(dirs[d].name, dirs[d].name_len); };
    auto fileName = [&](uint32_t f) {
      return std::string_view(files[f].text + files[f].name_off, files[f].name_len);
    };
    struct Frame {
      uint32_t dir;
      size_t base, next_dir, dirs_end;  // its sub-directories, in path order, in `pending`
      uint32_t next_file, files_end;
    };
    std::vector<uint32_t> pending;
    std::vector<Frame> stack;
    auto enter = [&](uint32_t d) {
      dirs[d].order_begin = static_cast<uint32_t>(order.size());
      order.push_back(d | IndexTree::kDirBit);
      const size_t base = pending.size();
      for (uint32_t c = dirs[d].first_dir; c < dirs[d].first_dir + dirs[d].dir_count; ++c) {
        pending.push_back(c);
      }
      // Byte order of name differs from that of name + "/" only when one name extends another
      // with a byte below "/" ("a" and "a b"), so this is nearly always sorted already.
      auto slashLess = [&](uint32_t a, uint32_t b) {
        return pathLess(dirName(a), true, dirName(b), true);
      };
      if (!std::is_sorted(pending.begin() + base, pending.end(), slashLess)) {
        std::sort(pending.begin() + base, pending.end(), slashLess);
      }
      stack.push_back(Frame{d, base, base, pending.size(), dirs[d].first_file,
                            dirs[d].first_file + dirs[d].file_count});
    };
    enter(0);
    while (!stack.empty()) {
      Frame& top = stack.back();
      const bool haveDir = top.next_dir < top.dirs_end;
      if (!haveDir) {  // the remaining files, then the directory is done
        for (uint32_t f = top.next_file; f < top.files_end; ++f) order.push_back(f);
        dirs[top.dir].order_end = static_cast<uint32_t>(order.size());
        pending.resize(top.base);
        stack.pop_back();
        continue;
      }
      const uint32_t d = pending[top.next_dir];
      while (top.next_file < top.files_end &&
             pathLess(fileName(top.next_file), false, dirName(d), true)) {
        order.push_back(top.next_file++);
      }
      ++top.next_dir;
      enter(d);  // invalidates `top`
    }
  }

  // Whether the path of `a` comes before that of `b`, each name taken with a "/" after it when it
  // names a directory. Names hold no "/", so no two such paths are equal.
  static bool pathLess(std::string_view a, bool aDir, std::string_view b, bool bDir) {
    const size_t n = std::min(a.size(), b.size());
    if (int c = std::memcmp(a.data(), b.data(), n); c != 0) return c < 0;
    const int ca = a.size() > n ? static_cast<unsigned char>(a[n]) : (aDir ? '/' : -1);
    const int cb = b.size() > n ? static_cast<unsigned char>(b[n]) : (bDir ? '/' : -1);
    return ca < cb;
  }

  char* allocText(size_t n) {
    if (n > block_left_) {
      size_t size = std::max(n, kBlockSize);
      blocks_.emplace_back(new char[size]);  // not zeroed: every byte is written before use
      block_next_ = blocks_.back().get();
      block_left_ = size;
      text_bytes_ += size;
    }
    char* p = block_next_;
    block_next_ += n;
    block_left_ -= n;
    return p;
  }

  // Fills parts_ with the non-empty "/"-separated names of `rel`.
  void splitNames(std::string_view rel) {
    parts_.clear();
    const char* p = rel.data();
    const char* end = p + rel.size();
    while (p < end) {
      const char* slash = static_cast<const char*>(std::memchr(p, '/', end - p));
      if (slash == nullptr) slash = end;
      if (slash > p) parts_.emplace_back(p, slash - p);
      p = slash + 1;
    }
  }

  static uint32_t hashOf(uint32_t parent, std::string_view name) {
    uint64_t h = std::hash<std::string_view>{}(name) ^ (uint64_t{parent} * 0x9E3779B97F4A7C15ull);
    h ^= h >> 29;
    return static_cast<uint32_t>(h) | 1u;  // never 0, so 0 marks an empty slot
  }

  static size_t tableSizeFor(size_t entries) {
    size_t size = 1024;
    while (size * 7 / 10 < entries) size *= 2;
    return size;
  }

  void resizeTable(size_t size) {
    HugePageArray<uint64_t> old = std::move(table_);
    table_ = HugePageArray<uint64_t>(size);
    mask_ = size - 1;
    for (size_t j = 0; j < old.size(); ++j) {
      uint64_t slot = old[j];
      if (slot == 0) continue;
      size_t i = (slot >> 32) & mask_;
      while (table_[i] != 0) i = (i + 1) & mask_;
      table_[i] = slot;
    }
  }

  // The value of the entry (parent, name), inserting kNone if there was none.
  uint32_t* findOrInsert(uint32_t parent, std::string_view name) {
    const uint32_t h = hashOf(parent, name);
    size_t i = h & mask_;
    while (true) {
      uint64_t slot = table_[i];
      if (slot == 0) break;
      if (static_cast<uint32_t>(slot >> 32) == h) {
        Entry& e = entries_[static_cast<uint32_t>(slot)];
        if (e.parent == parent && std::string_view(e.name, e.len) == name) return &e.value;
      }
      i = (i + 1) & mask_;
    }
    if ((entries_.size() + 1) * 10 > table_.size() * 7) {
      resizeTable(table_.size() * 2);
      return findOrInsert(parent, name);
    }
    table_[i] = (uint64_t{h} << 32) | entries_.size();
    entries_.push_back(Entry{name.data(), static_cast<uint32_t>(name.size()), parent, kNone});
    return &entries_.back().value;  // chunks never move, so this stays valid
  }

  std::shared_ptr<IndexTree> tree_;
  std::vector<BuildDir> dirs_;                 // dirs_[0] is the root
  ChunkedArray<IndexTree::FileRecord> files_;  // every file ever stored, replaced ones included
  ChunkedArray<Entry> entries_;                // one per (parent, name), in insertion order
  HugePageArray<uint64_t> table_;              // hash << 32 | entry index; 0 = empty
  size_t mask_ = 0;
  std::vector<std::string_view> parts_;
  std::vector<ChainLink> chain_;  // the directories walked by the previous object
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* block_next_ = nullptr;
  size_t block_left_ = 0;
  size_t text_bytes_ = 0;
};

class TreeBuilder::Impl {
 public:
  explicit Impl(std::string_view prefix) : prefix_(prefix), builder_(0) {}
  std::string prefix_;
  TreeBuilderImpl builder_;
  size_t added_ = 0;
};

TreeBuilder::TreeBuilder(std::string_view prefixToRemove)
    : impl_(std::make_unique<Impl>(prefixToRemove)) {}
TreeBuilder::~TreeBuilder() = default;

void TreeBuilder::Add(std::vector<FileInfo>& page) {
  for (size_t i = 0; i < page.size(); ++i) {
    if (i + 1 < page.size()) impl_->builder_.Prefetch(page[i + 1], impl_->prefix_);
    impl_->builder_.Add(page[i], impl_->prefix_);
  }
  impl_->added_ += page.size();
}

void TreeBuilder::Add(FileInfo& info) {
  impl_->builder_.Add(info, impl_->prefix_);
  ++impl_->added_;
}

size_t TreeBuilder::Added() const { return impl_->added_; }

std::shared_ptr<const IndexTree> TreeBuilder::Finish() {
  auto tree = impl_->builder_.Freeze();
  impl_.reset();
  return tree;
}

std::shared_ptr<const IndexTree> BuildTree(std::vector<FileInfo> files,
                                           std::string_view prefixToRemove) {
  TreeBuilder builder(prefixToRemove);
  builder.Add(files);
  std::vector<FileInfo>().swap(files);
  return builder.Finish();
}

}  // namespace tarnwick::core
