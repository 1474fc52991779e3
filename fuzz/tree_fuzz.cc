// Tree building from arbitrary keys. Input: the prefix to remove, NUL, then the keys, one per
// line.
//
// The built tree is compared with a plain model of the folding rules (cut the prefix once and one
// leading "/", split at "/" dropping empty names, skip a key whose directory is a file, a file
// replaces whatever stood under its name): the same directories and files at every level, each
// file carrying its own full key, size and time, and the per-directory totals. Every file's link
// is its key: the object URL ends in the key escaped as one segment, which decodes back to it.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/index/indexer.h"
#include "fuzz_support.h"
#include "utils/percent_encoding.h"
#include "utils/security.h"

namespace {

using tarnwick::core::FileInfo;
using tarnwick::core::IndexNode;

struct ModelDir {
  std::map<std::string, std::unique_ptr<ModelDir>> dirs;
  std::map<std::string, size_t> files;  // name -> index of the listed object
};

void modelAdd(ModelDir& root, const FileInfo& info, size_t index, std::string_view prefix) {
  std::string_view rel = info.Key;
  if (rel.starts_with(prefix)) rel.remove_prefix(prefix.size());
  if (rel.starts_with('/')) rel.remove_prefix(1);
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos <= rel.size()) {
    size_t slash = rel.find('/', pos);
    if (slash == std::string_view::npos) slash = rel.size();
    if (slash > pos) names.emplace_back(rel.substr(pos, slash - pos));
    pos = slash + 1;
  }
  if (names.empty()) return;
  ModelDir* dir = &root;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    if (dir->files.count(names[i])) return;  // a file stands where a directory is needed
    auto& sub = dir->dirs[names[i]];
    if (!sub) sub = std::make_unique<ModelDir>();
    dir = sub.get();
  }
  dir->dirs.erase(names.back());
  dir->files[names.back()] = index;
}

// Compares one directory; returns the number of files below it and adds their sizes to `bytes`.
size_t compare(const ModelDir& model, const IndexNode& node, const std::vector<FileInfo>& listed,
               int64_t* bytes) {
  FUZZ_CHECK(node.DirectoryCount() == model.dirs.size());
  FUZZ_CHECK(node.FileCount() == model.files.size());
  size_t files = 0;
  int64_t sum = 0;
  size_t i = 0;
  for (const auto& [name, sub] : model.dirs) {
    IndexNode child = node.Directory(i++);
    FUZZ_CHECK(child.Name() == name);
    FUZZ_CHECK(node.FindDirectory(name).has_value());
    files += compare(*sub, child, listed, &sum);
  }
  i = 0;
  for (const auto& [name, index] : model.files) {
    FUZZ_CHECK(node.FileName(i) == name);
    const auto file = node.File(i++);
    const FileInfo& info = listed[index];
    FUZZ_CHECK(file.Key == info.Key);
    FUZZ_CHECK(file.Size == info.Size);
    FUZZ_CHECK(file.LastModified == info.LastModified);
    FUZZ_CHECK(node.FindFile(name).has_value() && node.FindFile(name)->Key == info.Key);
    if (tarnwick::utils::IsValidKey(file.Key)) {
      constexpr std::string_view kBase = "http://127.0.0.1:9000";
      const std::string url = tarnwick::utils::GetFileURL(file.Key, "b", "ap-x", "", kBase);
      FUZZ_CHECK(url.starts_with(std::string(kBase) + "/"));
      auto key =
          tarnwick::utils::PercentDecode(std::string_view(url).substr(kBase.size() + 1), false);
      FUZZ_CHECK(key.has_value() && *key == info.Key);
    }
    ++files;
    sum += info.Size;
  }
  FUZZ_CHECK(node.FilesBelow() == files);
  FUZZ_CHECK(node.BytesBelow() == sum);
  *bytes += sum;
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarnwick::fuzz::SilenceStandardOutput();  // conflict warnings
  auto fields = tarnwick::fuzz::SplitFields(tarnwick::fuzz::AsText(data, size), 2);
  const std::string prefix(fields[0]);
  std::vector<FileInfo> listed;
  std::string_view keys = fields[1];
  while (!keys.empty()) {
    size_t eol = keys.find('\n');
    std::string_view key = keys.substr(0, eol);
    listed.push_back(FileInfo{std::string(key), static_cast<int64_t>(listed.size() + 1),
                              "2024-01-0" + std::to_string(listed.size() % 10)});
    if (eol == std::string_view::npos) break;
    keys.remove_prefix(eol + 1);
  }

  ModelDir model;
  for (size_t i = 0; i < listed.size(); ++i) modelAdd(model, listed[i], i, prefix);
  auto tree = tarnwick::core::BuildTree(listed, prefix);
  int64_t bytes = 0;
  const size_t files = compare(model, tree->Root(), listed, &bytes);
  FUZZ_CHECK(tree->TotalFiles() >= files);
  return 0;
}
