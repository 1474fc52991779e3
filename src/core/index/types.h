// The records of a bucket listing and the immutable directory tree built from them.
//
// Thread safety: an IndexTree never changes once BuildTree returns, so any number of threads may
// read it without a lock. (The one exception, the search signatures, is made once under a
// once-flag by whichever search comes first; the others wait for it.) The engine hands out
// shared_ptr<const IndexTree>; an IndexNode or TreeEntry is a view into one tree and stays valid
// for as long as that tree is kept alive.
//
// The tree is compact: a file's name is kept once (not its whole key), its time as a number and its
// key rebuilt from its directories wherever that gives back exactly the listed text; the few files
// whose key or time would not come back exactly keep their text.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/index/chunked_array.h"
#include "core/index/file_info.h"
#include "core/index/text_arena.h"

namespace tarnwick::core {

// A file of the tree, with its key and time written out as listed.
struct FileDetails {
  std::string Key;  // the object's full key, never the shortened path inside the tree
  int64_t Size = 0;
  std::string LastModified;
};

class IndexTree;
class IndexNode;

// One directory or file of a tree, as met in path order (see IndexNode::EntryBelow).
class TreeEntry {
 public:
  bool IsDirectory() const;
  std::string_view Name() const;
  IndexNode AsDirectory() const;  // IsDirectory() only
  FileDetails AsFile() const;     // !IsDirectory() only
  // The directory holding this entry (found by binary search; the tree keeps no parent links).
  // The root's parent is the root itself.
  IndexNode Parent() const;

 private:
  friend class IndexNode;
  friend class NameSearch;
  TreeEntry(const IndexTree* tree, uint32_t ref) : tree_(tree), ref_(ref) {}
  const IndexTree* tree_;
  uint32_t ref_;  // directory index | kDirBit, or file index
};

// One directory of a tree. Its sub-directories and files are kept apart, each sorted byte-wise by
// name (the order pages show them in); a name holds either a directory or a file, never both.
class IndexNode {
 public:
  std::string_view Name() const;  // "" for the root
  size_t DirectoryCount() const;
  size_t FileCount() const;
  bool Empty() const { return DirectoryCount() == 0 && FileCount() == 0; }
  // Files anywhere below this directory and the sum of their sizes, fixed when the tree is built.
  size_t FilesBelow() const;
  int64_t BytesBelow() const;

  // The i-th sub-directory / file, in byte order of name; i must be below the count.
  IndexNode Directory(size_t i) const;
  std::string_view FileName(size_t i) const;
  FileDetails File(size_t i) const;
  // Parts of File(i) without writing out the key.
  int64_t FileSize(size_t i) const;
  std::string FileLastModified(size_t i) const;
  // The last-modified time in seconds since 1970 when the tree keeps it as a number; nullopt when
  // only its text is kept (see FileLastModified).
  std::optional<int64_t> FileSeconds(size_t i) const;

  // Look-ups by exact, case-sensitive name (binary search).
  std::optional<IndexNode> FindDirectory(std::string_view name) const;
  std::optional<FileDetails> FindFile(std::string_view name) const;
  // The index i of the file `name` (for File(i)); nullopt when there is none.
  std::optional<size_t> FindFileIndex(std::string_view name) const;
  // The tree-wide number of File(i), as searches meet it (SearchBelow's excluded files).
  uint32_t FileNumber(size_t i) const;

  // Everything below this directory (itself excluded), in byte order of the path below it where a
  // directory's path ends with "/": "a b/" < "a/" < "a/x" < "a0". The run is contiguous in the
  // tree's path-order index, so a walk over a subtree needs no recursion.
  size_t EntriesBelow() const;
  TreeEntry EntryBelow(size_t i) const;  // i must be below EntriesBelow()

  bool IsRoot() const { return index_ == 0; }
  // Whether `other`, a directory of the same tree, is this one or lies below it (one comparison
  // in the path-order index).
  bool Contains(const IndexNode& other) const;
  // The directory holding this one; the root's parent is the root.
  IndexNode Parent() const;
  bool operator==(const IndexNode& other) const {
    return tree_ == other.tree_ && index_ == other.index_;
  }

 private:
  friend class IndexTree;
  friend class TreeEntry;
  friend class NameSearch;
  IndexNode(const IndexTree* tree, uint32_t index) : tree_(tree), index_(index) {}
  const IndexTree* tree_;
  uint32_t index_;
};

// The directory tree of one listing. The root stands for the configured prefix.
class IndexTree {
 public:
  IndexNode Root() const { return IndexNode(this, 0); }
  size_t TotalFiles() const { return files_.size(); }
  size_t TotalDirectories() const { return dirs_.size(); }
  // Sum of the sizes of all files (a walk over every file record).
  int64_t TotalFileBytes() const;
  // Bytes held by the tree: records plus key and time text.
  size_t MemoryBytes() const;
  // The part of MemoryBytes that serves walks in path order (search): the path-order index, the
  // names' signatures and each directory's place in the index.
  size_t PathOrderBytes() const {
    return order_.MemoryBytes() + name_bits_bytes_.load(std::memory_order_acquire) +
           dirs_.size() * 2 * sizeof(uint32_t);
  }

  // Internal layout, filled by TreeBuilder: every directory's sub-directories are the contiguous
  // run dirs_[first_dir, first_dir + dir_count), its files files_[first_file, ...); both sorted.
  struct DirRecord {
    const char* name;
    uint32_t name_len;
    uint32_t parent;  // the root's is itself
    uint32_t first_dir;
    uint32_t dir_count;
    uint32_t first_file;
    uint32_t file_count;
    uint32_t files_below;  // files in this directory and all below it
    uint32_t order_begin;  // this directory's own place in order_; its subtree follows it
    uint32_t order_end;    // one past the last entry of its subtree in order_
    int64_t bytes_below;   // total size of those files
  };
  // A file: 20 bytes. Its size sits in the low 40 bits of `bits` (up to 1 TiB; larger sizes are
  // kOwnSize), its name's length in the next 16 (kLongName: the length is before the name, see
  // TextArena::CopyWithLength), its flags in the top 8.
  static constexpr uint64_t kOwnKey = uint64_t{1} << 56;       // key text in odd_ (not rebuilt)
  static constexpr uint64_t kSlashKey = uint64_t{1} << 57;     // rebuilt as prefix + "/" + path
  static constexpr uint64_t kOwnTime = uint64_t{1} << 58;      // time text in odd_
  static constexpr uint64_t kSecondsTime = uint64_t{1} << 59;  // time written without ".000"
  static constexpr uint64_t kOwnSize = uint64_t{1} << 60;      // size in odd_ (negative or huge)
  static constexpr uint64_t kOdd = kOwnKey | kOwnTime | kOwnSize;
  static constexpr uint64_t kSizeMask = (uint64_t{1} << 40) - 1;
  static constexpr int kNameShift = 40;
  static constexpr uint64_t kLongName = 0xFFFF;  // in the length field
  struct __attribute__((packed, aligned(4))) FileRecord {
    const char* name;
    uint64_t bits;
    uint32_t time;  // seconds since 1970 unless kOwnTime

    std::string_view Name() const {
      const uint64_t len = (bits >> kNameShift) & 0xFFFF;
      if (len != kLongName) return {name, len};
      return {name, TextArena::LengthBefore(name)};
    }
    uint64_t Size() const { return bits & kSizeMask; }  // unless kOwnSize
    bool Has(uint64_t flag) const { return (bits & flag) != 0; }
  };
  static_assert(sizeof(FileRecord) == 20);
  // What a file keeps as text because the compact form would not give it back exactly.
  struct OddFile {
    uint32_t file;  // its index in files_
    uint32_t key_len;
    uint32_t time_len;
    const char* key;   // when kOwnKey
    const char* time;  // when kOwnTime
    int64_t size;      // when kOwnSize
  };

 private:
  friend class IndexNode;
  friend class TreeEntry;
  friend class TreeBuilderImpl;
  friend class NameSearch;
  FileDetails fileDetails(uint32_t dir, uint32_t file) const;
  int64_t fileSize(uint32_t file) const;
  void appendTime(uint32_t file, std::string& out) const;
  const OddFile& odd(uint32_t file) const;  // the file's odd_ record; it must have one
  void appendPath(uint32_t dir, std::string& out) const;  // names from the root, each + "/"
  // Fills order_ and each directory's place in it by a depth-first walk of the finished records:
  // in every directory, its files and sub-directories merged in byte order of name, a
  // sub-directory's name taken with its "/" (which is how its paths compare), each sub-directory
  // followed by its own subtree. TreeBuilder calls it last.
  void layOutPathOrder();

  ChunkedArray<DirRecord> dirs_;  // dirs_[0] is the root
  ChunkedArray<FileRecord> files_;
  std::vector<OddFile> odd_;  // sorted by file
  std::string prefix_;        // the listing's prefix: the head of every rebuilt key
  // Every directory and file in path order (see IndexNode::EntriesBelow): a directory index with
  // kDirBit set, or a file index. Names are read through the records, and only when their
  // signature (name_signature.h) admits the text searched: eight bytes per entry in all.
  static constexpr uint32_t kDirBit = 0x80000000u;
  ChunkedArray<uint32_t> order_;
  // NameSignature of each entry of order_, at the same place. Made by the first search of the tree
  // (NameBits), not while the tree is built: a tree nobody searches holds none, and the build is
  // not slowed for them.
  const ChunkedArray<uint32_t>& NameBits() const;
  mutable std::once_flag name_bits_once_;
  mutable ChunkedArray<uint32_t> name_bits_;
  mutable std::atomic<size_t> name_bits_bytes_{0};  // name_bits_'s size, once it is made
  TextArena::Blocks text_;                          // names and odd texts
};

}  // namespace tarnwick::core
