/*
 * Holds SearchBelow and NameMatcher to the simple references in plain_search.h. A search returns
 * tree entries, so searched() turns each into a path through pathOf(), and comparing the lists of
 * strings checks order as well as content. The trees are a small one of awkward names, a random
 * one from a fixed seed, and one of 100,000 files for stopping a walk partway. The matcher is also
 * run alone, on names laid against an unreadable page.
 */
#include "core/index/search.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/index/indexer.h"
#include "plain_search.h"
#include "utils/context.h"

namespace tarnwick::core {
namespace {

using tarnwick::testing::collect;
using tarnwick::testing::contains;
using tarnwick::testing::plainScan;

// PathBelow gives the names from `dir` down to the entry; each gets a slash, and a file then loses
// its last one. This is the form collect() writes, "a/" or "a/b.txt", so both sides compare as
// strings.
std::string pathOf(const IndexNode& dir, const TreeEntry& e) {
  std::string path;
  for (std::string_view name : PathBelow(dir, e)) path.append(name).push_back('/');
  if (!e.IsDirectory()) path.pop_back();
  return path;
}

std::vector<std::string> searched(const IndexNode& dir, const std::string& text, size_t skip = 0,
                                  size_t limit = SIZE_MAX) {
  std::vector<std::string> paths;
  SearchResults r = SearchBelow(dir, text, skip, limit);
  for (const TreeEntry& e : r.slice) paths.push_back(pathOf(dir, e));
  return paths;
}

std::shared_ptr<const IndexTree> hostileTree() {
  std::vector<std::string> keys = {
      "<b>Bold/\"quoted\" 'name'.txt",
      "<b>Bold/a b/README.md",
      "<b>Bold/a/x",
      "<b>Bold/a0/readme",
      "a b c/Readme.TXT",
      "报告/季度 报告.pdf",
      "报告/2024/报告-终稿.docx",
      "Mixed/CaSe/MiXeD.case",
      "mixed/lower",
      "x/y/z/deep <script>.js",
      "top.txt",
      "a/b",
      "a/b/c",  // a file replaced by a directory: the key a/b/c conflicts and is left out
      "k/a b/x",
      "k/a-b",
      "k/a/y",  // "a b/" < "a-b" < "a/" in byte order of paths
  };
  std::vector<FileInfo> files;
  for (const auto& k : keys) files.push_back({k, 7, "2024-01-02T03:04:05.000Z"});
  return BuildTree(std::move(files), "");
}

TEST(SearchTest, MatchesAPlainScanForHostileNames) {
  auto tree = hostileTree();
  // Matching looks at single names, which never hold a slash, so "b/" must find nothing even
  // though paths contain it.
  const std::vector<std::string> texts = {
      "readme", "README", "<b>", "\"",   "'",        " ",  "报告", "季度 报",
      "case",   "a",      "A-",  ".txt", "<script>", "zz", "b/",   "\xE6\x8A"};  // the last: half a
                                                                                 // character
  ASSERT_TRUE(tree->Root().FindDirectory("<b>Bold") && tree->Root().FindDirectory("k"));
  std::vector<IndexNode> dirs = {tree->Root(), *tree->Root().FindDirectory("<b>Bold"),
                                 *tree->Root().FindDirectory("k")};
  for (const IndexNode& dir : dirs) {
    for (const std::string& text : texts) {
      EXPECT_EQ(searched(dir, text), plainScan(dir, text))
          << "text \"" << text << "\" below \"" << dir.Name() << "\"";
      // With a limit of 0 the slice is empty, yet the total must still count every match.
      EXPECT_EQ(SearchBelow(dir, text, 0, 0).total, plainScan(dir, text).size());
    }
  }
  // By bare name "a" would come first; its trailing slash, 0x2F, puts it after the space, 0x20,
  // and the hyphen, 0x2D.
  EXPECT_EQ(searched(*tree->Root().FindDirectory("k"), "a"),
            (std::vector<std::string>{"a b/", "a-b", "a/"}));
  EXPECT_EQ(searched(tree->Root(), "报告"),
            (std::vector<std::string>{"报告/", "报告/2024/报告-终稿.docx", "报告/季度 报告.pdf"}));
  // This text cannot join the list above because the reference differs: find("") succeeds in any
  // name, so plainScan would return every entry.
  EXPECT_TRUE(searched(tree->Root(), "").empty());  // an empty text is no search
}

TEST(SearchTest, SlicesAndPathOrderOnARandomTree) {
  std::mt19937 rng(20261215);
  // Space, quote, hyphen and dot sort below the slash, so path order can differ from name order.
  // Two parts make a name, which allows few distinct ones; keys repeat and conflict, so the
  // expected entries are read from the finished tree and not from the file list.
  const std::vector<std::string> parts = {"a", "A", "b b", "ab", "a-", "报", "x.TXT", "Q\"", "<i>"};
  std::vector<FileInfo> files;
  for (int i = 0; i < 3000; ++i) {
    std::string key;
    const int depth = 1 + static_cast<int>(rng() % 4);
    for (int d = 0; d < depth; ++d) {
      if (d > 0) key += '/';
      key += parts[rng() % parts.size()] + parts[rng() % parts.size()];
    }
    files.push_back({key, i, "t"});
  }
  auto tree = BuildTree(std::move(files), "");

  // The path-order index lists every entry once, in byte order of path.
  std::vector<std::pair<std::string, std::string>> all;
  collect(tree->Root(), "", all);
  std::vector<std::string> want;
  for (const auto& entry : all) want.push_back(entry.first);
  std::sort(want.begin(), want.end());
  std::vector<std::string> got;
  for (size_t i = 0; i < tree->Root().EntriesBelow(); ++i) {
    got.push_back(pathOf(tree->Root(), tree->Root().EntryBelow(i)));
  }
  EXPECT_EQ(got, want);

  for (const std::string text : {"a", "B B", "x.t", "报", "\"<"}) {
    const auto reference = plainScan(tree->Root(), text);
    // An empty reference would make size() - 1 below wrap around to SIZE_MAX.
    ASSERT_FALSE(reference.empty()) << text;
    EXPECT_EQ(searched(tree->Root(), text), reference);
    // With 20 matches, skip 19 gives the slice [19, 20) and skip 20 an empty one.
    for (size_t skip : {size_t{0}, size_t{7}, reference.size() - 1, reference.size()}) {
      const size_t begin = std::min(reference.size(), skip);
      const size_t end = std::min(reference.size(), skip + 5);
      EXPECT_EQ(searched(tree->Root(), text, skip, 5),
                std::vector<std::string>(reference.begin() + begin, reference.begin() + end));
    }
  }
}

// A walk looks at its stop context as it goes: a live one changes nothing, one that ends midway
// stops the walk with what it found so far, one already ended finds nothing.
TEST(SearchTest, AStopContextEndsTheWalkEarly) {
  // Directories are named d0 to d9, so only the files match "f" and the total is exactly 100000.
  std::vector<FileInfo> files;
  for (int i = 0; i < 100000; ++i)
    files.push_back({fmt::format("d{}/f{:06}.txt", i % 10, i), i, "t"});
  auto tree = BuildTree(std::move(files), "");
  const SearchResults whole = SearchBelow(tree->Root(), "f", 0, 10);
  ASSERT_EQ(whole.total, 100000u);

  const utils::Context live;
  const SearchResults with_live = SearchBelow(tree->Root(), "f", 0, 10, &live);
  EXPECT_FALSE(with_live.stopped);
  EXPECT_EQ(with_live.total, whole.total);

  int checks = 0;
  // Answers true twice and false from the third check on, so the walk must look at its context at
  // least three times to be stopped.
  const utils::Context midway = utils::Context().WhileWanted([&checks] { return ++checks < 3; });
  const SearchResults stopped = SearchBelow(tree->Root(), "f", 0, 10, &midway);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_GT(stopped.total, 0u);
  EXPECT_LT(stopped.total, whole.total);

  const utils::Context ended;
  ended.Cancel();
  const SearchResults none = SearchBelow(tree->Root(), "f", 0, 10, &ended);
  // The flag tells a walk cut short from one that ran through and matched nothing.
  EXPECT_TRUE(none.stopped);
  EXPECT_EQ(none.total, 0u);
}

// The matcher reads sixteen bytes at a time: names ending right before an unreadable page are read
// without faulting, and names at every alignment agree with the reference.
TEST(SearchTest, MatcherAgreesWithReferenceUpToAGuardPage) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* mem = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  ASSERT_EQ(mprotect(static_cast<char*>(mem) + page, page, PROT_NONE), 0);
  char* end = static_cast<char*>(mem) + page;  // the first unreadable byte
  const std::vector<std::string> names = {"xAbCy",
                                          "abc",
                                          "ab",
                                          "zzzzzzzzzzzzzzzzzzzzzzabc",
                                          "ABC",
                                          "a\xE6\x8A\xA5"
                                          "bc",
                                          "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzA"};
  for (const std::string text : {"abc", "c", "ZZZZZZZZZZZZZZZZZA", "\xE6\x8A\xA5", "b"}) {
    const NameMatcher matcher(text);
    for (const std::string& name : names) {
      // Forty consecutive gaps cover every alignment modulo 16, and gap 0 puts the last byte of
      // the name right before the guard page.
      for (size_t gap = 0; gap < 40; ++gap) {  // name ends `gap` bytes before the guard page
        char* at = end - gap - name.size();
        // Overwrites what earlier placements left around the name. The fill ends exactly at `end`,
        // so it never touches the guard page, and 'q' occurs in none of the texts.
        std::memset(at - 40, 'q', 40 + name.size() + gap);
        std::memcpy(at, name.data(), name.size());
        EXPECT_EQ(matcher.Matches(std::string_view(at, name.size())), contains(name, text))
            << name << " ending " << gap << " bytes before the page end, text " << text;
      }
    }
  }
  munmap(mem, 2 * page);
}

}  // namespace
}  // namespace tarnwick::core
