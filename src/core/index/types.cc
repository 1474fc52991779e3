/*
 * Answers reads of a finished IndexTree through light views, and lays out the path order that
 * those views walk. An IndexNode or TreeEntry carries just a tree pointer and a number, and its
 * methods look the rest up in dirs_, files_ and order_. Name look-ups are binary searches inside
 * one directory's run, while subtree questions rest on order_begin and order_end, so
 * layOutPathOrder must have run before them. Full keys and time text are put together on request
 * by fileDetails, which turns to odd_ for files flagged as keeping their own text or size.
 */
#include "core/index/types.h"

#include <algorithm>
#include <cstring>

#include "core/index/listed_time.h"
#include "core/index/name_signature.h"

namespace tarnwick::core {
namespace {

std::string_view dirName(const IndexTree::DirRecord& d) { return {d.name, d.name_len}; }
std::string_view fileName(const IndexTree::FileRecord& f) { return f.Name(); }

// Whether the path of `a` comes before that of `b`, each name taken with a "/" after it when it
// names a directory. Names hold no "/", so no two such paths are equal.
bool pathLess(std::string_view a, bool aDir, std::string_view b, bool bDir) {
  const size_t n = std::min(a.size(), b.size());
  // memcmp compares bytes as unsigned, and the casts below must agree with it, or a name byte of
  // 0x80 and above would sort before "/".
  if (int c = std::memcmp(a.data(), b.data(), n); c != 0) return c < 0;
  // Past the shared bytes a directory supplies its "/" (47) and an ended file supplies -1, which
  // is below any byte. For directories "a" and "a b", n is 1, ca is 47 and cb is 32 (the space),
  // so "a b/" comes first.
  const int ca = a.size() > n ? static_cast<unsigned char>(a[n]) : (aDir ? '/' : -1);
  const int cb = b.size() > n ? static_cast<unsigned char>(b[n]) : (bDir ? '/' : -1);
  return ca < cb;
}

}  // namespace

std::string_view IndexNode::Name() const { return dirName(tree_->dirs_[index_]); }
size_t IndexNode::DirectoryCount() const { return tree_->dirs_[index_].dir_count; }
size_t IndexNode::FileCount() const { return tree_->dirs_[index_].file_count; }
size_t IndexNode::FilesBelow() const { return tree_->dirs_[index_].files_below; }
int64_t IndexNode::BytesBelow() const { return tree_->dirs_[index_].bytes_below; }

IndexNode IndexNode::Directory(size_t i) const {
  return IndexNode(tree_, tree_->dirs_[index_].first_dir + static_cast<uint32_t>(i));
}

std::string_view IndexNode::FileName(size_t i) const {
  return fileName(tree_->files_[tree_->dirs_[index_].first_file + i]);
}

FileDetails IndexNode::File(size_t i) const {
  return tree_->fileDetails(index_, tree_->dirs_[index_].first_file + static_cast<uint32_t>(i));
}

int64_t IndexNode::FileSize(size_t i) const {
  return tree_->fileSize(tree_->dirs_[index_].first_file + static_cast<uint32_t>(i));
}

std::optional<int64_t> IndexNode::FileSeconds(size_t i) const {
  const auto& f = tree_->files_[tree_->dirs_[index_].first_file + i];
  // With kOwnTime set, the record's number does not stand for the time, so it must not be handed
  // out.
  if (f.Has(IndexTree::kOwnTime)) return std::nullopt;
  return f.time;
}

std::string IndexNode::FileLastModified(size_t i) const {
  std::string text;
  tree_->appendTime(tree_->dirs_[index_].first_file + static_cast<uint32_t>(i), text);
  return text;
}

// The first index in [first, first + count) whose name is not below `name`.
template <typename Array, typename NameOf>
uint32_t lowerBound(const Array& array, uint32_t first, uint32_t count, std::string_view name,
                    NameOf nameOf) {
  // Names before `first` are below `name`, and those from first + count to the run's end are not.
  // Searching a, c, e for d: half is 1 and c is below d, so first becomes 2 and count 1; e is not
  // below d, so count becomes 0 and 2 is returned.
  while (count > 0) {
    uint32_t half = count / 2;
    if (nameOf(array[first + half]) < name) {
      first += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return first;
}

std::optional<IndexNode> IndexNode::FindDirectory(std::string_view name) const {
  const auto& self = tree_->dirs_[index_];
  uint32_t i = lowerBound(tree_->dirs_, self.first_dir, self.dir_count, name, dirName);
  // A miss can leave `i` one past the run, where the record may belong to another directory or not
  // exist, so the bound is tested before the name. With first_dir 3 and dir_count 2 that position
  // is 5.
  if (i == self.first_dir + self.dir_count || dirName(tree_->dirs_[i]) != name) {
    return std::nullopt;
  }
  return IndexNode(tree_, i);
}

std::optional<FileDetails> IndexNode::FindFile(std::string_view name) const {
  const auto& self = tree_->dirs_[index_];
  uint32_t i = lowerBound(tree_->files_, self.first_file, self.file_count, name, fileName);
  if (i == self.first_file + self.file_count || fileName(tree_->files_[i]) != name) {
    return std::nullopt;
  }
  return tree_->fileDetails(index_, i);
}

std::optional<size_t> IndexNode::FindFileIndex(std::string_view name) const {
  const auto& self = tree_->dirs_[index_];
  uint32_t i = lowerBound(tree_->files_, self.first_file, self.file_count, name, fileName);
  if (i == self.first_file + self.file_count || fileName(tree_->files_[i]) != name) {
    return std::nullopt;
  }
  // The search works on tree-wide numbers; taking off first_file gives the index that File(i)
  // expects.
  return i - self.first_file;
}

uint32_t IndexNode::FileNumber(size_t i) const {
  return tree_->dirs_[index_].first_file + static_cast<uint32_t>(i);
}

size_t IndexNode::EntriesBelow() const {
  const auto& self = tree_->dirs_[index_];
  // With order_begin 4 and order_end 9, the entries below are at 5 to 8, which makes four.
  return self.order_end - self.order_begin - 1;
}

bool IndexNode::Contains(const IndexNode& other) const {
  const auto& self = tree_->dirs_[index_];
  const uint32_t at = tree_->dirs_[other.index_].order_begin;
  // The directory's own place is inside the range, so it contains itself.
  return tree_ == other.tree_ && at >= self.order_begin && at < self.order_end;
}

TreeEntry IndexNode::EntryBelow(size_t i) const {
  return TreeEntry(tree_, tree_->order_[tree_->dirs_[index_].order_begin + 1 + i]);
}

// The first index i in [0, n) with end(i) > target, for a non-decreasing end(): the record whose
// contiguous run [previous end, end) holds `target`.
template <typename EndOf>
uint32_t runHolding(uint32_t n, uint32_t target, EndOf endOf) {
  uint32_t first = 0;
  while (n > 0) {
    uint32_t half = n / 2;
    // An end equal to `target` is passed over, which also skips empty runs. With ends 2, 2, 5 and
    // target 2 the result is index 2, not the empty run at index 1.
    if (endOf(first + half) <= target) {
      first += half + 1;
      n -= half + 1;
    } else {
      n = half;
    }
  }
  return first;
}

bool TreeEntry::IsDirectory() const { return (ref_ & IndexTree::kDirBit) != 0; }

std::string_view TreeEntry::Name() const {
  return IsDirectory() ? dirName(tree_->dirs_[ref_ & ~IndexTree::kDirBit])
                       : fileName(tree_->files_[ref_]);
}

IndexNode TreeEntry::AsDirectory() const { return IndexNode(tree_, ref_ & ~IndexTree::kDirBit); }

// A file's ref does not tell its directory, so Parent() searches for it; the directory is needed
// to rebuild the key.
FileDetails TreeEntry::AsFile() const { return tree_->fileDetails(Parent().index_, ref_); }

IndexNode TreeEntry::Parent() const {
  // Sub-directory and file runs are laid out in directory order, so the runs' ends never
  // decrease and each index lies in exactly one run.
  const auto& dirs = tree_->dirs_;
  const auto n = static_cast<uint32_t>(dirs.size());
  // A directory's parent is read straight from its record; the search below is needed for files
  // alone.
  if (IsDirectory()) return IndexNode(tree_, dirs[ref_ & ~IndexTree::kDirBit].parent);
  return IndexNode(tree_, runHolding(n, ref_, [&](uint32_t i) {
                     return dirs[i].first_file + dirs[i].file_count;
                   }));
}

IndexNode IndexNode::Parent() const {
  return TreeEntry(tree_, index_ | IndexTree::kDirBit).Parent();
}

const ChunkedArray<uint32_t>& IndexTree::NameBits() const {
  // Signatures are appended in the order of order_, so the two arrays share positions; order_ must
  // be complete by then.
  std::call_once(name_bits_once_, [this] {
    for (size_t i = 0; i < order_.size(); ++i) {
      const uint32_t ref = order_[i];
      name_bits_.push_back(
          NameSignature(ref & kDirBit ? dirName(dirs_[ref & ~kDirBit]) : fileName(files_[ref])));
    }
    // The size is published separately so that MemoryBytes and PathOrderBytes need not touch
    // name_bits_ while another thread may be filling it.
    name_bits_bytes_.store(name_bits_.MemoryBytes(), std::memory_order_release);
  });
  return name_bits_;
}

// Reads the total stored in the root's record, without visiting the files.
int64_t IndexTree::TotalFileBytes() const { return dirs_.empty() ? 0 : dirs_[0].bytes_below; }

size_t IndexTree::MemoryBytes() const {
  return sizeof(*this) + dirs_.MemoryBytes() + files_.MemoryBytes() + order_.MemoryBytes() +
         name_bits_bytes_.load(std::memory_order_acquire) + odd_.capacity() * sizeof(OddFile) +
         prefix_.capacity() + text_.MemoryBytes();
}

void IndexTree::layOutPathOrder() {
  auto dirNameOf = [&](uint32_t d) { return dirName(dirs_[d]); };
  auto fileNameOf = [&](uint32_t f) { return fileName(files_[f]); };
  struct Frame {
    uint32_t dir;
    size_t base, next_dir, dirs_end;  // its sub-directories, in path order, in `pending`
    uint32_t next_file, files_end;
  };
  // One stack of directory numbers shared by all open frames: each owns the slice from its base to
  // dirs_end, and deeper frames sit above it. Slices are held as positions because the vector may
  // move as it grows.
  std::vector<uint32_t> pending;
  std::vector<Frame> stack;
  auto enter = [&](uint32_t d) {
    dirs_[d].order_begin = static_cast<uint32_t>(order_.size());
    order_.push_back(d | kDirBit);
    const size_t base = pending.size();
    for (uint32_t c = dirs_[d].first_dir; c < dirs_[d].first_dir + dirs_[d].dir_count; ++c) {
      pending.push_back(c);
    }
    // Byte order of name differs from that of name + "/" only when one name extends another
    // with a byte below "/" ("a" and "a b"), so this is nearly always sorted already.
    auto slashLess = [&](uint32_t a, uint32_t b) {
      return pathLess(dirNameOf(a), true, dirNameOf(b), true);
    };
    if (!std::is_sorted(pending.begin() + base, pending.end(), slashLess)) {
      std::sort(pending.begin() + base, pending.end(), slashLess);
    }
    stack.push_back(Frame{d, base, base, pending.size(), dirs_[d].first_file,
                          dirs_[d].first_file + dirs_[d].file_count});
  };
  enter(0);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const bool haveDir = top.next_dir < top.dirs_end;
    if (!haveDir) {  // the remaining files, then the directory is done
      for (uint32_t f = top.next_file; f < top.files_end; ++f) order_.push_back(f);
      // The subtrees entered from here have closed by now, so this end covers them as well as the
      // directory's own files.
      dirs_[top.dir].order_end = static_cast<uint32_t>(order_.size());
      pending.resize(top.base);
      stack.pop_back();
      continue;
    }
    const uint32_t d = pending[top.next_dir];
    // Files whose path sorts before the next sub-directory go first. With files "a.txt" and "z"
    // and directories "a" and "b", "a.txt" precedes "a/" because "." is 46 and "/" is 47; "z"
    // waits until both subtrees are done.
    while (top.next_file < top.files_end &&
           pathLess(fileNameOf(top.next_file), false, dirNameOf(d), true)) {
      order_.push_back(top.next_file++);
    }
    // The frame must be advanced before enter() pushes another one, or the walk would come back to
    // the same sub-directory.
    ++top.next_dir;
    enter(d);  // invalidates `top`
  }
}

const IndexTree::OddFile& IndexTree::odd(uint32_t file) const {
  // The result is used without an end check, so callers first test kOwnKey, kOwnTime or kOwnSize
  // on the file.
  return *std::lower_bound(odd_.begin(), odd_.end(), file,
                           [](const OddFile& o, uint32_t f) { return o.file < f; });
}

int64_t IndexTree::fileSize(uint32_t file) const {
  const auto& f = files_[file];
  if (f.Has(kOwnSize)) return odd(file).size;
  return static_cast<int64_t>(f.Size());
}

void IndexTree::appendTime(uint32_t file, std::string& out) const {
  const auto& f = files_[file];
  if (f.Has(kOwnTime)) {
    const OddFile& o = odd(file);
    out.append(o.time, o.time_len);
  } else {
    AppendListedTime(ListedTime{f.time, !f.Has(kSecondsTime)}, out);
  }
}

// Recurses to the root before appending, so names come out from the top down; the root adds
// nothing. Recursion is as deep as the directory.
void IndexTree::appendPath(uint32_t dir, std::string& out) const {
  if (dir == 0) return;
  const auto& d = dirs_[dir];
  appendPath(d.parent, out);
  out.append(d.name, d.name_len);
  out += '/';
}

FileDetails IndexTree::fileDetails(uint32_t dir, uint32_t file) const {
  const auto& f = files_[file];
  FileDetails details;
  if (f.Has(kOwnKey)) {
    const OddFile& o = odd(file);
    details.Key.assign(o.key, o.key_len);
  } else {
    // For prefix "p" with kSlashKey, directories "a" and "b" and file "c", the steps give "p",
    // "p/", "p/a/b/" and "p/a/b/c".
    details.Key = prefix_;
    if (f.Has(kSlashKey)) details.Key += '/';
    appendPath(dir, details.Key);
    details.Key.append(f.Name());
  }
  details.Size = fileSize(file);
  appendTime(file, details.LastModified);
  return details;
}

}  // namespace tarnwick::core
