// Search below a folder of the served index: for random buckets and changes, every slice equals
// the same search of the tree built from the changed listing, with and without folders left out.
#include "core/index/folder_search.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/index/indexer.h"
#include "core/index/search.h"

namespace tarnwick::core {
namespace {

// Depth 0 to 3 with three folder names gives 40 folders, and six file names make 240 possible
// keys. So few keys make changes often hit an object that is already listed.
std::string randomKey(std::mt19937& rng) {
  std::string key;
  const int depth = static_cast<int>(rng() % 4);
  for (int i = 0; i < depth; ++i) key += "d" + std::to_string(rng() % 3) + "/";
  return key + "f" + std::to_string(rng() % 6) + ".txt";
}

// A trailing slash marks a folder: {"d0", "d2"} gives "d0/d2/" for a folder and "d0/d2" for a
// file, so the two kinds cannot compare as equal.
std::string hitPath(const std::vector<std::string>& names, bool directory) {
  std::string path;
  for (const std::string& name : names) path += (path.empty() ? "" : "/") + name;
  return directory ? path + "/" : path;
}

TEST(FolderSearchTest, SlicesEqualTheRebuiltTreesSearch) {
  // The fixed seed repeats the same buckets and changes on every run, so a failing trial can be
  // reproduced by its number.
  std::mt19937 rng(11);
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE(trial);
    // A map keeps one entry per key and hands them out in sorted order, which is how filesOf
    // passes them to BuildTree.
    std::map<std::string, FileInfo> listing;
    for (int i = static_cast<int>(rng() % 40); i > 0; --i) {
      std::string key = randomKey(rng);
      listing[key] = {key, static_cast<int64_t>(rng() % 100), "2024-01-01T00:00:00.000Z"};
    }
    auto filesOf = [&] {
      std::vector<FileInfo> files;
      for (const auto& [key, info] : listing) files.push_back(info);
      return files;
    };
    // Built before the changes are drawn, so the tree holds the old listing; the map is then
    // altered along with the states.
    ServedIndex index{BuildTree(filesOf(), ""), nullptr};
    std::vector<KeyState> states;
    for (int i = static_cast<int>(rng() % 20); i > 0; --i) {
      std::string key = randomKey(rng);
      // About one change in three is a removal, possibly of a key that does not exist. A key may
      // also be drawn twice, and then the later state wins, as it does in the map.
      if (rng() % 3 == 0) {
        states.push_back({key, std::nullopt});
        listing.erase(key);
      } else {
        FileInfo object{key, static_cast<int64_t>(rng() % 100), "2024-02-02T00:00:00.000Z"};
        states.push_back({key, object});
        listing[key] = object;
      }
    }
    index.changes =
        TreeChanges::Apply(nullptr, *index.tree, "", states, 1, std::chrono::system_clock::now());
    // The reference: the same content as tree plus changes, but built in one go.
    auto want = BuildTree(filesOf(), "");
    // Left out: none, or one folder (which need not exist).
    const std::vector<std::vector<std::string>> leftOuts = {{}, {"d1/"}, {"d0/d2/"}};
    for (const auto& leftOut : leftOuts) {
      std::vector<IndexNode> skipped;
      for (const std::string& path : leftOut) {
        // A folder missing from the rebuilt tree is simply not skipped there, while SearchFolder
        // still gets its path and must cope with it.
        if (std::optional<Folder> listed = Folder::AtPath({want, nullptr}, path)) {
          skipped.push_back(*listed->Listed());
        }
      }
      for (const std::string text : {"f1", "d", ".txt", "2"}) {
        SCOPED_TRACE(text);
        // At most 240 files and 39 folders can match, so the limit of 1000 puts all hits into one
        // slice to compare against.
        const SearchResults all = SearchBelow(want->Root(), text, 0, 1000, nullptr, skipped);
        // Runs up to and including the total, where the slice must be empty but the total
        // unchanged. With 5 hits, skip 4 gives one hit and skip 5 none.
        for (size_t skip = 0; skip <= all.total; ++skip) {
          const FolderSearchResults got =
              SearchFolder(*Folder::At(index, {}), text, skip, 3, nullptr, leftOut);
          ASSERT_EQ(got.total, all.total) << "skip " << skip;
          const size_t n = std::min<size_t>(3, all.total - skip);
          ASSERT_EQ(got.slice.size(), n) << "skip " << skip;
          for (size_t i = 0; i < n; ++i) {
            const TreeEntry& entry = all.slice[skip + i];
            std::vector<std::string> names;
            for (std::string_view name : PathBelow(want->Root(), entry)) names.emplace_back(name);
            EXPECT_EQ(hitPath(got.slice[i].names, got.slice[i].directory),
                      hitPath(names, entry.IsDirectory()))
                << "skip " << skip << " at " << i;
            // Changed objects carry another date than listed ones, so a hit that still shows the
            // replaced version fails here.
            if (!entry.IsDirectory()) {
              EXPECT_EQ(got.slice[i].file.Size, entry.AsFile().Size);
              EXPECT_EQ(got.slice[i].file.LastModified, entry.AsFile().LastModified);
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick::core
