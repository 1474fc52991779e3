#include "core/types.h"

#include <algorithm>

namespace tarnwick::core {
namespace {

std::string_view dirName(const IndexTree::DirRecord& d) { return {d.name, d.name_len}; }
std::string_view fileName(const IndexTree::FileRecord& f) {
  return {f.text + f.name_off, f.name_len};
}

}  // namespace

std::string_view IndexNode::Name() const { return dirName(tree_->dirs_[index_]); }
size_t IndexNode::DirectoryCount() const { return tree_->dirs_[index_].dir_count; }
size_t IndexNode::FileCount() const { return tree_->dirs_[index_].file_count; }

IndexNode IndexNode::Directory(size_t i) const {
  return IndexNode(tree_, tree_->dirs_[index_].first_dir + static_cast<uint32_t>(i));
}

std::string_view IndexNode::FileName(size_t i) const {
  return fileName(tree_->files_[tree_->dirs_[index_].first_file + i]);
}

FileDetails IndexNode::File(size_t i) const {
  const auto& f = tree_->files_[tree_->dirs_[index_].first_file + i];
  return FileDetails{std::string_view(f.text, f.key_len), f.size,
                     std::string_view(f.text + f.key_len, f.time_len)};
}

std::optional<IndexNode> IndexNode::FindDirectory(std::string_view name) const {
  const auto& self = tree_->dirs_[index_];
  auto first = tree_->dirs_.begin() + self.first_dir;
  auto last = first + self.dir_count;
  auto it = std::lower_bound(first, last, name, [](const IndexTree::DirRecord& d,
                                                   std::string_view n) { return dirName(d) < n; });
  if (it == last || dirName(*it) != name) return std::nullopt;
  return IndexNode(tree_, static_cast<uint32_t>(it - tree_->dirs_.begin()));
}

std::optional<FileDetails> IndexNode::FindFile(std::string_view name) const {
  const auto& self = tree_->dirs_[index_];
  auto first = tree_->files_.begin() + self.first_file;
  auto last = first + self.file_count;
  auto it = std::lower_bound(first, last, name, [](const IndexTree::FileRecord& f,
                                                   std::string_view n) { return fileName(f) < n; });
  if (it == last || fileName(*it) != name) return std::nullopt;
  return File(static_cast<size_t>(it - first));
}

size_t IndexTree::MemoryBytes() const {
  return sizeof(*this) + dirs_.capacity() * sizeof(DirRecord) +
         files_.capacity() * sizeof(FileRecord) + text_blocks_.capacity() * sizeof(void*) +
         text_bytes_;
}

}  // namespace tarnwick::core
