#include "core/index/indexer.h"

#include <algorithm>
#include <cstring>

#include "core/index/listed_time.h"
#include "core/index/name_table.h"
#include "core/index/text_arena.h"
#include "utils/logger.h"

namespace tarnwick::core {

// Builds an IndexTree in two phases.
//
// Insert: objects are applied one by one in list order, exactly as the folding rules say. Every
// (parent directory, name) pair lives in one NameTable whose entries are a directory id or a file
// index; a file that replaces a file or a directory re-points the entry and marks what stood there
// dead (a dead directory's subtree becomes unreachable). Consecutive keys of a listing share their
// directories, so the directory chain of the previous object is reused without probing the table.
// Only names are copied into the tree's text (a TextArena); a key is rebuilt from the directory
// path when that gives back the listed key exactly, a time kept as a number when its text comes
// back exactly (see listed_time.h). Anything else keeps its text in the tree's odd records.
//
// Freeze: the live files are grouped by parent (insertion order, mostly sorted already), sorted
// byte-wise and laid out breadth-first, so that each directory's sub-directories and files are
// contiguous runs. The hash table goes first; the file records then go to their places (copied, or
// moved in place in a large tree), and the tree lays out its path-order index.
class TreeBuilderImpl {
 public:
  TreeBuilderImpl(std::string_view prefix, size_t copy_records_up_to)
      : prefix_(prefix),
        copy_records_up_to_(copy_records_up_to),
        tree_(std::make_shared<IndexTree>()) {
    dirs_.push_back(BuildDir{"", 0, 0});
  }

  // Folds the objects of a page in list order, warming the next one's table slot meanwhile.
  void Add(std::vector<FileInfo>& page) {
    for (size_t i = 0; i < page.size(); ++i) {
      if (i + 1 < page.size()) prefetch(page[i + 1]);
      Add(page[i]);
    }
  }

  // Folds one object and releases its text, so that a page and the tree are not both held.
  void Add(FileInfo& info) {
    fold(info);
    ++added_;
    std::string().swap(info.Key);
    std::string().swap(info.LastModified);
  }

  size_t Added() const { return added_; }

 private:
  void fold(const FileInfo& info) {
    std::string_view key = info.Key;
    std::string_view rel = key;
    uint64_t key_flags = IndexTree::kOwnKey;
    if (rel.substr(0, prefix_.size()) == prefix_) {
      rel.remove_prefix(prefix_.size());
      key_flags = 0;
    }
    if (!rel.empty() && rel.front() == '/') {
      rel.remove_prefix(1);
      key_flags |= IndexTree::kSlashKey;
    }
    const size_t name_bytes = splitNames(rel);
    if (parts_.empty()) return;  // the prefix itself, or only slashes
    // The key comes back from its names only when no "/" was dropped or doubled.
    if (name_bytes + parts_.size() - 1 != rel.size()) key_flags |= IndexTree::kOwnKey;
    if (key_flags & IndexTree::kOwnKey) key_flags = IndexTree::kOwnKey;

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
      NameTable::Slot slot = find(dir, name);
      if (slot.value == kNone) {
        const auto id = static_cast<uint32_t>(dirs_.size());
        const char* text = text_.Copy(name);
        dirs_.push_back(BuildDir{text, static_cast<uint32_t>(name.size()), dir});
        table_.Insert(slot, id);
        name = std::string_view(text, name.size());
        dir = id;
      } else if (slot.value & kFileBit) {
        utils::IndexLog("警告: 路径 '{}' 与文件 '{}' 冲突，跳过。", name, key);
        return;
      } else {
        dir = slot.value;
        name = dirName(dir);
      }
      chain_.push_back(ChainLink{name, dir});
    }

    const std::string_view name = parts_.back();
    const auto index = static_cast<uint32_t>(files_.size());
    IndexTree::FileRecord record{nullptr, 0, 0};
    NameTable::Slot slot = find(dir, name);
    if (slot.value == kNone) {
      setName(record, name);
      table_.Insert(slot, index | kFileBit);
    } else {
      if (slot.value & kFileBit) {
        const uint32_t old = slot.value & ~kFileBit;
        record = files_[old];  // the same name: its text is shared
        record.bits &= kNameBits;
        record.time = 0;
        file_parent_[old] = kNone;
      } else {
        setName(record, name);
        dirs_[slot.value].parent = kNone;
      }
      table_.Repoint(slot, index | kFileBit);
    }

    IndexTree::OddFile odd{index, 0, 0, nullptr, nullptr, 0};
    uint64_t flags = key_flags;
    if (flags & IndexTree::kOwnKey) {
      odd.key = text_.Copy(key);
      odd.key_len = static_cast<uint32_t>(key.size());
    }
    if (auto time = CompactListedTime(info.LastModified)) {
      record.time = time->seconds;
      if (!time->millis) flags |= IndexTree::kSecondsTime;
    } else {
      flags |= IndexTree::kOwnTime;
      odd.time = text_.Copy(info.LastModified);
      odd.time_len = static_cast<uint32_t>(info.LastModified.size());
    }
    if (info.Size < 0 || static_cast<uint64_t>(info.Size) > IndexTree::kSizeMask) {
      flags |= IndexTree::kOwnSize;
      odd.size = info.Size;
    } else {
      record.bits |= static_cast<uint64_t>(info.Size);
    }
    record.bits |= flags;
    if (flags & IndexTree::kOdd) odd_.push_back(odd);
    files_.push_back(record);
    file_parent_.push_back(dir);
  }

  // Warms the table slot that the file of `next` will probe, while the current object is still
  // being worked on. Only the common case is covered: its directories are the chain just walked.
  void prefetch(const FileInfo& next) {
    std::string_view rel = next.Key;
    if (rel.substr(0, prefix_.size()) == prefix_) rel.remove_prefix(prefix_.size());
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
    table_.Prefetch(dir, last);
  }

 public:
  // The finished tree; the builder is spent.
  std::shared_ptr<const IndexTree> Freeze() {
    table_ = NameTable();  // not needed any more; its memory goes first

    // Live files grouped by parent, in insertion order within a parent; then the live
    // sub-directories the same way (the root is nobody's child).
    std::vector<uint32_t> file_start, grouped;
    groupByParent(0, files_.size(), file_start, grouped,
                  [&](uint32_t f) { return file_parent_[f]; });
    file_parent_ = ChunkedArray<uint32_t>();
    std::vector<uint32_t> dir_start, dir_grouped;
    groupByParent(1, dirs_.size(), dir_start, dir_grouped,
                  [&](uint32_t d) { return dirs_[d].parent; });

    // Breadth-first layout. order[p] is the build file that goes to place p of the finished tree;
    // the odd records learn their files' places as those are placed.
    std::vector<uint32_t> order;
    order.reserve(grouped.size());
    std::vector<uint32_t> odd_place(odd_.size(), kNone);  // per odd_ record: its file's place
    auto& out_dirs = tree_->dirs_;
    out_dirs.push_back(IndexTree::DirRecord{"", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    std::vector<uint32_t> build_id_of{0};  // build dir id of each output dir, in output order
    uint32_t placed = 0;
    std::vector<uint32_t> sub_dirs, sub_files;
    auto dir_less = [&](uint32_t a, uint32_t b) { return dirName(a) < dirName(b); };
    auto file_less = [&](uint32_t a, uint32_t b) { return fileName(a) < fileName(b); };
    for (size_t out = 0; out < out_dirs.size(); ++out) {
      const uint32_t bid = build_id_of[out];
      sub_dirs.assign(dir_grouped.begin() + dir_start[bid],
                      dir_grouped.begin() + dir_start[bid + 1]);
      sub_files.assign(grouped.begin() + file_start[bid], grouped.begin() + file_start[bid + 1]);
      if (!std::is_sorted(sub_dirs.begin(), sub_dirs.end(), dir_less)) {
        std::sort(sub_dirs.begin(), sub_dirs.end(), dir_less);
      }
      if (!std::is_sorted(sub_files.begin(), sub_files.end(), file_less)) {
        std::sort(sub_files.begin(), sub_files.end(), file_less);
      }
      auto& rec = out_dirs[out];
      rec.first_dir = static_cast<uint32_t>(out_dirs.size());
      rec.dir_count = static_cast<uint32_t>(sub_dirs.size());
      rec.first_file = placed;
      rec.file_count = static_cast<uint32_t>(sub_files.size());
      rec.files_below = rec.file_count;
      int64_t bytes = 0;
      for (uint32_t f : sub_files) {
        if (files_[f].Has(IndexTree::kOdd)) odd_place[oddIndex(f)] = placed;
        order.push_back(f);
        ++placed;
        bytes += sizeOf(f);
      }
      rec.bytes_below = bytes;
      for (uint32_t d : sub_dirs) {
        out_dirs.push_back(IndexTree::DirRecord{
            dirs_[d].name, dirs_[d].len, static_cast<uint32_t>(out), 0, 0, 0, 0, 0, 0, 0, 0});
        build_id_of.push_back(d);
      }
    }
    std::vector<uint32_t>().swap(grouped);
    // Folder totals: sub-directories come after their parent in the breadth-first layout, so a
    // walk from the back sees every directory's children complete before the directory itself.
    for (size_t out = out_dirs.size(); out-- > 1;) {
      auto& parent = out_dirs[out_dirs[out].parent];
      parent.files_below += out_dirs[out].files_below;
      parent.bytes_below += out_dirs[out].bytes_below;
    }

    // The records in their places. Copied in that order, they are written one after another, but
    // both sets are held for a moment; moved in place (swapped along the permutation's cycles),
    // they need no second set but cost a cache miss or two per record. Large trees, where the
    // second set would raise the refresh's peak memory by a fifth, move in place.
    remapOdd(odd_place);
    if (placed <= copy_records_up_to_) {
      for (uint32_t f : order) tree_->files_.push_back(files_[f]);
      files_ = ChunkedArray<IndexTree::FileRecord>();
    } else {
      moveRecordsInPlace(order);
      files_.Truncate(placed);
      tree_->files_ = std::move(files_);
    }

    tree_->layOutPathOrder();
    tree_->prefix_ = std::move(prefix_);
    tree_->text_ = text_.Release();
    return tree_;
  }

 private:
  static constexpr uint32_t kFileBit = 0x80000000u;
  static constexpr uint32_t kNone = NameTable::kNone;  // also: a dead entry's parent

  struct BuildDir {
    const char* name;
    uint32_t len;
    uint32_t parent;  // kNone once a file has replaced it
  };
  struct ChainLink {
    std::string_view name;
    uint32_t dir;
  };

  std::string_view dirName(uint32_t d) const { return {dirs_[d].name, dirs_[d].len}; }
  std::string_view fileName(uint32_t f) const { return files_[f].Name(); }
  uint32_t parentOf(uint32_t value) const {
    return value & kFileBit ? file_parent_[value & ~kFileBit] : dirs_[value].parent;
  }
  std::string_view nameOf(uint32_t value) const {
    return value & kFileBit ? fileName(value & ~kFileBit) : dirName(value);
  }

  // The table slot of (parent, name); the value of an entry is a dir id or file index | kFileBit.
  NameTable::Slot find(uint32_t parent, std::string_view name) const {
    return table_.Find(parent, name, [&](uint32_t value) {
      return parentOf(value) == parent && nameOf(value) == name;
    });
  }

  // Counting sort of the items [first, end) by parentOf(item) (kNone: left out), keeping their
  // order within a parent: the items of build directory d are grouped[start[d], start[d + 1]).
  template <typename ParentOf>
  void groupByParent(uint32_t first, size_t end, std::vector<uint32_t>& start,
                     std::vector<uint32_t>& grouped, const ParentOf& parentOf) const {
    start.assign(dirs_.size() + 1, 0);
    for (uint32_t i = first; i < end; ++i) {
      if (parentOf(i) != kNone) ++start[parentOf(i) + 1];
    }
    for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    grouped.resize(start.back());
    std::vector<uint32_t> next(start.begin(), start.end() - 1);
    for (uint32_t i = first; i < end; ++i) {
      if (parentOf(i) != kNone) grouped[next[parentOf(i)]++] = i;
    }
  }

  // The size of build file f; its odd record (if any) is found by build index, as odd_ is still in
  // build order.
  int64_t sizeOf(uint32_t f) const {
    const auto& r = files_[f];
    if (!r.Has(IndexTree::kOwnSize)) return static_cast<int64_t>(r.Size());
    return odd_[oddIndex(f)].size;
  }

  // The position in odd_ of build file f's odd record (f must have one): odd_ is in build order.
  size_t oddIndex(uint32_t f) const {
    const auto it =
        std::lower_bound(odd_.begin(), odd_.end(), f,
                         [](const IndexTree::OddFile& o, uint32_t i) { return o.file < i; });
    return static_cast<size_t>(it - odd_.begin());
  }

  // Moves files_[order[p]] to files_[p] for every place p; the records of no place (dead or
  // unreachable files) end up behind the last place.
  void moveRecordsInPlace(std::vector<uint32_t>& order) {
    const auto total = static_cast<uint32_t>(files_.size());
    std::vector<uint32_t> dest(total, kNone);  // the place of each build file
    for (uint32_t p = 0; p < order.size(); ++p) dest[order[p]] = p;
    std::vector<uint32_t>().swap(order);
    uint32_t behind = static_cast<uint32_t>(total - std::count(dest.begin(), dest.end(), kNone));
    for (auto& d : dest) {
      if (d == kNone) d = behind++;
    }
    for (uint32_t f = 0; f < total; ++f) {
      while (dest[f] != f) {
        const uint32_t to = dest[f];
        std::swap(files_[f], files_[to]);
        std::swap(dest[f], dest[to]);
      }
    }
  }

  // Points the odd records at their files' places in the finished tree (`place`, per odd_ record),
  // dropping those of files that are not in it.
  void remapOdd(const std::vector<uint32_t>& place) {
    auto& out = tree_->odd_;
    for (size_t k = 0; k < odd_.size(); ++k) {
      if (place[k] == kNone) continue;
      out.push_back(odd_[k]);
      out.back().file = place[k];
    }
    std::vector<IndexTree::OddFile>().swap(odd_);
    std::sort(out.begin(), out.end(), [](const IndexTree::OddFile& a, const IndexTree::OddFile& b) {
      return a.file < b.file;
    });
    out.shrink_to_fit();
  }

  static constexpr uint64_t kNameBits = uint64_t{0xFFFF} << IndexTree::kNameShift;

  // Copies `name` into the tree's text for `record` and sets its length field. A name too long for
  // the field has its length kept with its text.
  void setName(IndexTree::FileRecord& record, std::string_view name) {
    uint64_t len = name.size();
    if (len >= IndexTree::kLongName) {
      record.name = text_.CopyWithLength(name);
      len = IndexTree::kLongName;
    } else {
      record.name = text_.Copy(name);
    }
    record.bits = (record.bits & ~kNameBits) | (len << IndexTree::kNameShift);
  }

  // Fills parts_ with the names of `rel`; returns their total length.
  size_t splitNames(std::string_view rel) { return SplitKeyNames(rel, parts_); }

  std::string prefix_;
  size_t copy_records_up_to_;
  size_t added_ = 0;
  std::shared_ptr<IndexTree> tree_;
  std::vector<BuildDir> dirs_;                 // dirs_[0] is the root
  ChunkedArray<IndexTree::FileRecord> files_;  // every file stored, replaced ones included
  ChunkedArray<uint32_t> file_parent_;         // each file's directory; kNone once replaced
  std::vector<IndexTree::OddFile> odd_;        // by build index, in build order
  NameTable table_{1024};
  std::vector<std::string_view> parts_;
  std::vector<ChainLink> chain_;  // the directories walked by the previous object
  TextArena text_;                // the tree's names and odd texts
};

size_t SplitKeyNames(std::string_view rel, std::vector<std::string_view>& names) {
  names.clear();
  size_t bytes = 0;
  const char* p = rel.data();
  const char* end = p + rel.size();
  while (p < end) {
    const char* slash = static_cast<const char*>(std::memchr(p, '/', end - p));
    if (slash == nullptr) slash = end;
    if (slash > p) {
      names.emplace_back(p, slash - p);
      bytes += slash - p;
    }
    p = slash + 1;
  }
  return bytes;
}

std::vector<std::string_view> FoldedNames(std::string_view key, std::string_view prefix) {
  if (key.starts_with(prefix)) key.remove_prefix(prefix.size());
  if (key.starts_with('/')) key.remove_prefix(1);
  std::vector<std::string_view> names;
  SplitKeyNames(key, names);
  return names;
}

TreeBuilder::TreeBuilder(std::string_view prefixToRemove, size_t copy_records_up_to)
    : impl_(std::make_unique<TreeBuilderImpl>(prefixToRemove, copy_records_up_to)) {}
TreeBuilder::~TreeBuilder() = default;

void TreeBuilder::Add(std::vector<FileInfo>& page) { impl_->Add(page); }
void TreeBuilder::Add(FileInfo& info) { impl_->Add(info); }
size_t TreeBuilder::Added() const { return impl_->Added(); }

std::shared_ptr<const IndexTree> TreeBuilder::Finish() {
  auto tree = impl_->Freeze();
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
