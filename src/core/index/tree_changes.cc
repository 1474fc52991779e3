/*
 * Builds snapshots of object changes laid over an immutable base tree. Apply copies the previous
 * snapshot and runs the key states through take, which compares a key's old and new state, updates
 * the file maps and hands the difference to account. That adds it to the folder records from the
 * root down to the key's own folder. A later state in a batch sees what the earlier ones did, so
 * their order matters.
 */
#include "core/index/tree_changes.h"

#include <algorithm>

#include "core/index/indexer.h"

namespace tarnwick::core {

std::shared_ptr<const TreeChanges> TreeChanges::Apply(
    const std::shared_ptr<const TreeChanges>& previous, const IndexTree& base,
    std::string_view prefix, std::span<const KeyState> states, uint64_t version,
    std::chrono::system_clock::time_point now, std::vector<ChangeResult>* results) {
  // The copy shares its FileChange records with the previous snapshot, so take puts a new record
  // in place and never edits one that older readers may hold.
  auto next = previous ? std::make_shared<TreeChanges>(*previous) : std::make_shared<TreeChanges>();
  if (results) results->clear();
  for (const KeyState& state : states) {
    const ChangeResult result = next->take(base, prefix, state, version, now);
    if (results) results->push_back(result);
  }
  // Rebuilt from files_ rather than extended, because a file that returned to its base state has
  // left that map.
  next->base_changed_.clear();
  for (const auto& [path, change] : next->files_) {
    if (change->base_file) next->base_changed_.push_back(*change->base_file);
  }
  std::sort(next->base_changed_.begin(), next->base_changed_.end());
  return next;
}

const FolderChanges* TreeChanges::Folder(std::string_view path) const {
  auto it = folders_.find(std::string(path));
  return it == folders_.end() ? nullptr : &it->second;
}

namespace {

bool sameObject(const FileInfo& a, int64_t size, std::string_view lastModified) {
  return a.Size == size && a.LastModified == lastModified;
}

}  // namespace

// The checks that skip a key or find it unchanged all return before the maps are written, so such
// a key creates no folder record and moves no version.
ChangeResult TreeChanges::take(const IndexTree& base, std::string_view prefix,
                               const KeyState& state, uint64_t version,
                               std::chrono::system_clock::time_point now) {
  const std::vector<std::string_view> names = FoldedNames(state.key, prefix);
  if (names.empty()) return ChangeResult::kSkipped;  // the prefix itself, or only slashes
  const size_t depth = names.size() - 1;
  std::string dir;
  for (size_t i = 0; i < depth; ++i) dir.append(names[i]).push_back('/');
  const std::string_view name = names.back();

  // What the base holds at the key's place, and whether a file of the base stands where the key
  // needs a folder (the builder would skip such a key: so is the change).
  std::optional<IndexNode> node = base.Root();
  for (size_t i = 0; i < depth && node; ++i) {
    std::optional<IndexNode> child = node->FindDirectory(names[i]);
    if (!child && node->FindFileIndex(names[i])) return ChangeResult::kSkipped;
    // Once the base lacks a folder, node is empty and the loop ends; the base then holds nothing
    // at this key's place.
    node = child;
  }
  std::optional<uint32_t> baseNumber;
  int64_t baseSize = 0;
  std::string baseTime;
  if (node) {
    if (node->FindDirectory(name)) return ChangeResult::kSkipped;  // a folder stands there
    if (std::optional<size_t> i = node->FindFileIndex(name)) {
      baseNumber = node->FileNumber(*i);
      baseSize = node->FileSize(*i);
      baseTime = node->FileLastModified(*i);
    }
  }
  // Nor may a file added by an earlier change stand where this key needs a folder.
  for (size_t i = 0, cut = 0; i < depth; ++i) {
    // For a/b/c.txt, dir is "a/b/" and cut runs 2, 4, which gives the paths "a" and "a/b" without
    // their closing slash.
    cut += names[i].size() + 1;
    auto it = files_.find(dir.substr(0, cut - 1));
    if (it != files_.end() && it->second->now) return ChangeResult::kSkipped;
  }

  const std::string path = dir + std::string(name);
  auto existing = files_.find(path);
  // The state served until now: the earlier change's, else the base's.
  bool wasThere = baseNumber.has_value();
  int64_t wasSize = baseSize;
  // This views baseTime or the earlier change's record. Erasing or replacing that record below may
  // free its text, so wasTime must not be read after that.
  std::string_view wasTime = baseTime;
  if (existing != files_.end()) {
    wasThere = existing->second->now.has_value();
    wasSize = wasThere ? existing->second->now->Size : 0;
    wasTime = wasThere ? std::string_view(existing->second->now->LastModified) : "";
  }
  const bool isThere = state.object.has_value();
  ChangeResult result;
  if (!wasThere && !isThere) return ChangeResult::kUnchanged;
  if (wasThere && isThere) {
    if (sameObject(*state.object, wasSize, wasTime) && state.object->Key == state.key) {
      return ChangeResult::kUnchanged;
    }
    result = ChangeResult::kChanged;
  } else {
    result = isThere ? ChangeResult::kAdded : ChangeResult::kRemoved;
  }

  // The overlay keeps only what differs from the base.
  const bool asBase =
      baseNumber ? (isThere && sameObject(*state.object, baseSize, baseTime)) : !isThere;
  FolderChanges& own = folders_[dir];
  // files_ and the folder's own map must gain and lose a change together. Example: a 10-byte base
  // file was removed and is now back with the same size and time. Both entries go, and account
  // adds +1 file and +10 bytes, which cancels the earlier -1 and -10.
  if (asBase) {
    if (existing != files_.end()) files_.erase(existing);
    own.files.erase(std::string(name));
  } else {
    auto change = std::make_shared<FileChange>();
    change->dir = dir;
    change->name = std::string(name);
    change->now = state.object;
    // The full key is kept because path has lost the prefix and any repeated slashes.
    if (change->now) change->now->Key = state.key;
    change->base_file = baseNumber;
    change->base_size = baseSize;
    files_[path] = change;
    own.files[std::string(name)] = std::move(change);
  }
  // Measured from the state served until now, not from the base, since the folder records already
  // hold earlier moves. With a base size of 10, an earlier change to 15 added +5; a change to 12
  // now adds -3, leaving +2 against the base.
  const int64_t files = (isThere ? 1 : 0) - (wasThere ? 1 : 0);
  const int64_t bytes = (isThere ? state.object->Size : 0) - (wasThere ? wasSize : 0);
  account(names, depth, files, bytes, version, now, base);
  return result;
}

void TreeChanges::account(const std::vector<std::string_view>& names, size_t depth, int64_t files,
                          int64_t bytes, uint64_t version,
                          std::chrono::system_clock::time_point now, const IndexTree& base) {
  std::string path;
  std::optional<IndexNode> node = base.Root();
  for (size_t i = 0;; ++i) {
    FolderChanges& record = folders_[path];
    record.files_delta += files;
    record.bytes_delta += bytes;
    record.version = std::max(record.version, version);
    // The system clock can be set back, so the later of the two times is kept.
    record.changed_at = std::max(record.changed_at, now);
    // The key's own folder is the last to be counted; the remaining name is the file's and must
    // not enter dirs.
    if (i == depth) break;
    std::optional<IndexNode> child = node ? node->FindDirectory(names[i]) : std::nullopt;
    // The flag depends on the base alone, so writing it again gives the same value. Below the
    // first folder the base lacks, node stays empty and each deeper one is marked absent too.
    record.dirs[std::string(names[i])] = !child.has_value();
    node = child;
    path.append(names[i]).push_back('/');
  }
}

size_t TreeChanges::MemoryBytes() const {
  size_t bytes = sizeof(*this) + base_changed_.capacity() * sizeof(uint32_t);
  for (const auto& [path, change] : files_) {
    // A map node, the shared record, and their texts.
    bytes += 64 + sizeof(FileChange) + 32 + path.capacity() + change->dir.capacity() +
             change->name.capacity();
    if (change->now) bytes += change->now->Key.capacity() + change->now->LastModified.capacity();
  }
  for (const auto& [path, record] : folders_) {
    bytes += 64 + sizeof(FolderChanges) + path.capacity();
    // The FileChange was already counted through files_, which points to the same record, so only
    // the entry and its name are added here.
    for (const auto& [name, change] : record.files) bytes += 64 + name.capacity();
    for (const auto& [name, absent] : record.dirs) bytes += 64 + name.capacity();
  }
  return bytes;
}

}  // namespace tarnwick::core
