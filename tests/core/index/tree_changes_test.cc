// Changes taken in over a listed tree: for random buckets and random changes, every folder of the
// overlay answers as the tree built from the changed listing does.
#include "core/index/tree_changes.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/index/folder.h"
#include "core/index/indexer.h"

namespace tarnwick::core {
namespace {

using Listing = std::map<std::string, FileInfo>;

// The map hands out each key once and in byte order, so every build sees a sorted listing without
// duplicates.
std::vector<FileInfo> filesOf(const Listing& listing) {
  std::vector<FileInfo> files;
  for (const auto& [key, info] : listing) files.push_back(info);
  return files;
}

// Folder names never equal file names, so no key conflicts with another.
std::string randomKey(std::mt19937& rng, const std::string& prefix) {
  std::string key = prefix;
  // Depth 0 to 3 over three folder names and six file names gives 40 folders and 240 possible
  // keys. With so few, random changes can readily hit listed keys, their siblings and each other.
  const int depth = static_cast<int>(rng() % 4);
  for (int i = 0; i < depth; ++i) key += "d" + std::to_string(rng() % 3) + "/";
  return key + "f" + std::to_string(rng() % 6) + ".txt";
}

FileInfo randomObject(std::mt19937& rng, std::string key) {
  return {std::move(key), static_cast<int64_t>(rng() % 1000),
          "2024-05-0" + std::to_string(1 + rng() % 3) + "T00:00:00.000Z"};
}

// The overlay's folder and the rebuilt tree's directory hold the same rows and totals, all the
// way down.
void expectSame(const Folder& got, const IndexNode& want, const std::string& path) {
  SCOPED_TRACE(path);
  EXPECT_EQ(got.FilesBelow(), want.FilesBelow());
  EXPECT_EQ(got.BytesBelow(), want.BytesBelow());
  // Counts are asserted because the loop indexes both sides. An ASSERT leaves only the current
  // call, so after a mismatch in a subfolder the callers still compare the other folders.
  ASSERT_EQ(got.FileCount(), want.FileCount());
  for (size_t i = 0; i < want.FileCount(); ++i) {
    EXPECT_EQ(got.FileName(i), want.FileName(i));
    const FileDetails a = got.File(i), b = want.File(i);
    EXPECT_EQ(a.Key, b.Key);
    EXPECT_EQ(a.Size, b.Size);
    EXPECT_EQ(a.LastModified, b.LastModified);
    // The single-field accessors must agree with the full record.
    EXPECT_EQ(got.FileSize(i), b.Size);
    EXPECT_EQ(got.FileLastModified(i), b.LastModified);
  }
  ASSERT_EQ(got.DirectoryCount(), want.DirectoryCount());
  for (size_t i = 0; i < want.DirectoryCount(); ++i) {
    ASSERT_EQ(got.DirectoryName(i), want.Directory(i).Name());
    expectSame(got.Directory(i), want.Directory(i),
               path + std::string(want.Directory(i).Name()) + "/");
  }
}

TEST(TreeChangesTest, EveryFolderAnswersAsTheRebuiltTree) {
  std::mt19937 rng(7);
  for (const std::string prefix : {"", "data/"}) {
    for (int trial = 0; trial < 40; ++trial) {
      SCOPED_TRACE(trial);
      Listing listing;
      const int objects = static_cast<int>(rng() % 30);
      for (int i = 0; i < objects; ++i) {
        FileInfo object = randomObject(rng, randomKey(rng, prefix));
        listing[object.Key] = object;
      }
      ServedIndex index{BuildTree(filesOf(listing), prefix), nullptr};
      // From here `listing` follows every change and serves as the model, `listed` keeps the first
      // state, and index.tree is never rebuilt.
      const Listing listed = listing;
      // Several batches of changes: adds, changes, removals, repeats, keys never there.
      uint64_t version = 0;
      for (int batch = 0; batch < 4; ++batch) {
        std::vector<KeyState> states;
        // A key can come up twice in one batch. The model takes the states in order, so Apply must
        // let the later one win.
        const int count = 1 + static_cast<int>(rng() % 12);
        for (int i = 0; i < count; ++i) {
          std::string key = randomKey(rng, prefix);
          if (rng() % 3 == 0) {
            states.push_back({key, std::nullopt});
            listing.erase(key);
          } else {
            FileInfo object = randomObject(rng, key);
            states.push_back({key, object});
            listing[key] = object;
          }
        }
        std::vector<ChangeResult> results;
        // Each batch goes on top of the overlay the last one returned, with a version one higher.
        index.changes = TreeChanges::Apply(index.changes, *index.tree, prefix, states, ++version,
                                           std::chrono::system_clock::now(), &results);
        ASSERT_EQ(results.size(), states.size());
        auto want = BuildTree(filesOf(listing), prefix);
        std::optional<Folder> root = Folder::At(index, {});
        ASSERT_TRUE(root);
        expectSame(*root, want->Root(), "/");
        // A folder the listing had and the changes emptied is gone.
        for (const auto& [key, info] : listed) {
          // Cuts the prefix and the file name off the key: for "data/d1/f2.txt" with prefix
          // "data/" the last slash is at 7, so 7 + 1 - 5 = 3 characters from position 5 give
          // "d1/". For a key without a slash rfind returns npos, which the + 1 wraps to 0, giving
          // "", the root.
          const std::string dir = key.substr(prefix.size(), key.rfind('/') + 1 - prefix.size());
          const bool inWant = Folder::AtPath({want, nullptr}, dir).has_value();
          EXPECT_EQ(Folder::AtPath(index, dir).has_value(), inWant) << dir;
        }
      }
      // Changes kept are those that differ from the listing: putting everything back empties
      // the overlay.
      std::vector<KeyState> back;
      // Undoing takes two kinds of state: a removal for each key the changes added, and the
      // original record for every listed key, whether it was changed or not.
      for (const auto& [key, info] : listing) {
        if (!listed.contains(key)) back.push_back({key, std::nullopt});
      }
      for (const auto& [key, info] : listed) back.push_back({key, info});
      index.changes = TreeChanges::Apply(index.changes, *index.tree, prefix, back, ++version,
                                         std::chrono::system_clock::now());
      EXPECT_EQ(index.changes->Files(), 0u);
      expectSame(*Folder::At(index, {}), index.tree->Root(), "/");
    }
  }
}

TEST(TreeChangesTest, ResultsAndWhatIsSkipped) {
  // One folder, "a", and one plain file at the top, "f", are enough for both kinds of conflict
  // below.
  auto tree = BuildTree(
      {{"a/x.txt", 5, "2024-01-01T00:00:00.000Z"}, {"f", 1, "2024-01-01T00:00:00.000Z"}}, "");
  const FileInfo x{"a/x.txt", 5, "2024-01-01T00:00:00.000Z"};
  const FileInfo x2{"a/x.txt", 6, "2024-01-02T00:00:00.000Z"};
  const struct {
    const char* name;
    KeyState state;
    ChangeResult result;
  } cases[] = {
      {"same as listed", {"a/x.txt", x}, ChangeResult::kUnchanged},
      {"changed", {"a/x.txt", x2}, ChangeResult::kChanged},
      {"removed", {"a/x.txt", std::nullopt}, ChangeResult::kRemoved},
      {"added in a new folder", {"b/c/y.txt", FileInfo{"b/c/y.txt", 3, "t"}}, ChangeResult::kAdded},
      {"never there", {"zz.txt", std::nullopt}, ChangeResult::kUnchanged},
      {"a file stands where a folder is needed",
       {"f/y", FileInfo{"f/y", 1, "t"}},
       ChangeResult::kSkipped},
      {"a folder stands where the file would",
       {"a", FileInfo{"a", 1, "t"}},
       ChangeResult::kSkipped},
      {"no name", {"/", FileInfo{"/", 1, "t"}}, ChangeResult::kSkipped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ChangeResult> results;
    // Every case starts from no overlay, so none sees the effect of another. The span covers the
    // single state inside the table entry.
    auto changes = TreeChanges::Apply(nullptr, *tree, "", std::span(&c.state, 1), 1,
                                      std::chrono::system_clock::now(), &results);
    EXPECT_EQ(results.at(0), c.result);
    // An overlay is returned in these cases too, but it must hold no file.
    if (c.result == ChangeResult::kUnchanged || c.result == ChangeResult::kSkipped) {
      EXPECT_EQ(changes->Files(), 0u);
    }
  }
}

}  // namespace
}  // namespace tarnwick::core
