#include "core/index/indexer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/index/listed_time.h"
#include "support/fd_capture.h"

namespace tarnwick::core {
namespace {

std::vector<FileInfo> filesOf(const std::vector<std::string>& keys) {
  std::vector<FileInfo> files;
  int64_t size = 1;
  for (const auto& k : keys) files.push_back({k, size++, "2024-01-02T03:04:05.000Z"});
  return files;
}

// The tree as text, one line per entry in page order: "a/", "a/b.txt <key> <size>".
void dump(const IndexNode& node, const std::string& path, std::string& out) {
  for (size_t i = 0; i < node.DirectoryCount(); ++i) {
    IndexNode sub = node.Directory(i);
    std::string p = path + std::string(sub.Name()) + "/";
    out += p + "\n";
    dump(sub, p, out);
  }
  for (size_t i = 0; i < node.FileCount(); ++i) {
    FileDetails f = node.File(i);
    out += path + std::string(node.FileName(i)) + " <" + std::string(f.Key) + "> " +
           std::to_string(f.Size) + " " + std::string(f.LastModified) + "\n";
  }
}

std::string dumpTree(const IndexTree& tree) {
  std::string out;
  dump(tree.Root(), "", out);
  return out;
}

std::string build(const std::vector<std::string>& keys, std::string_view prefix) {
  return dumpTree(*BuildTree(filesOf(keys), prefix));
}

TEST(BuildTreeTest, FoldingRules) {
  const struct {
    std::vector<std::string> keys;
    std::string prefix;
    std::string want;
  } cases[] = {
      {{}, "", ""},
      {{"photos/2023/a.jpg"},
       "photos/",
       "2023/\n2023/a.jpg <photos/2023/a.jpg> 1 2024-01-02T03:04:05.000Z\n"},
      // Without the trailing slash the leading "/" left over is cut.
      {{"photos/2023/a.jpg"},
       "photos",
       "2023/\n2023/a.jpg <photos/2023/a.jpg> 1 2024-01-02T03:04:05.000Z\n"},
      // The prefix is a plain string prefix.
      {{"photos2/b.jpg"}, "photos", "2/\n2/b.jpg <photos2/b.jpg> 1 2024-01-02T03:04:05.000Z\n"},
      // The key equal to the prefix, and keys of slashes only, are skipped.
      {{"photos/", "///"}, "photos/", ""},
      {{"photos"}, "photos", ""},
      // Empty names vanish; the details keep the full key.
      {{"a//b///c.txt"}, "", "a/\na/b/\na/b/c.txt <a//b///c.txt> 1 2024-01-02T03:04:05.000Z\n"},
      // A key not beginning with the prefix is placed by its whole key.
      {{"other/x"}, "photos/", "other/\nother/x <other/x> 1 2024-01-02T03:04:05.000Z\n"},
      // A file replaces a directory with everything below it.
      {{"a/b.txt", "a/c/d.txt", "a"}, "", "a <a> 3 2024-01-02T03:04:05.000Z\n"},
      // The later of two equal relative keys wins.
      {{"/x", "x"}, "", "x <x> 2 2024-01-02T03:04:05.000Z\n"},
      // Case and blanks are kept; byte order puts "A" before "a", directories before files.
      {{"b/1", "a/1", "A/1", " a /1", "z", "B"},
       "",
       " a /\n a /1 < a /1> 4 2024-01-02T03:04:05.000Z\nA/\nA/1 <A/1> 3 "
       "2024-01-02T03:04:05.000Z\na/\na/1 <a/1> 2 2024-01-02T03:04:05.000Z\nb/\nb/1 <b/1> 1 "
       "2024-01-02T03:04:05.000Z\nB <B> 6 2024-01-02T03:04:05.000Z\nz <z> 5 "
       "2024-01-02T03:04:05.000Z\n"},
  };
  for (const auto& c : cases) {
    std::string keys;
    for (const auto& k : c.keys) keys += "[" + k + "]";
    EXPECT_EQ(build(c.keys, c.prefix), c.want) << "keys " << keys << " prefix " << c.prefix;
  }
}

TEST(BuildTreeTest, ConflictIsLoggedAndKeyLeftOut) {
  testing::FdCapture capture(STDOUT_FILENO);
  auto tree = BuildTree(filesOf({"a", "a/b.txt", "c/d", "c/d/e/f"}), "");
  EXPECT_EQ(dumpTree(*tree),
            "c/\nc/d <c/d> 3 2024-01-02T03:04:05.000Z\na <a> 1 2024-01-02T03:04:05.000Z\n");
  std::string log = capture.Text();
  EXPECT_NE(log.find("警告: 路径 'a' 与文件 'a/b.txt' 冲突，跳过。"), std::string::npos) << log;
  EXPECT_NE(log.find("警告: 路径 'd' 与文件 'c/d/e/f' 冲突，跳过。"), std::string::npos) << log;
  EXPECT_LT(log.find("'a/b.txt'"), log.find("'c/d/e/f'")) << "warnings follow list order";
}

TEST(BuildTreeTest, LookupsAndImmutableViews) {
  auto tree = BuildTree(filesOf({"docs/readme.txt", "docs/img/x.png", "报告/年度.pdf"}), "");
  IndexNode root = tree->Root();
  EXPECT_EQ(root.Name(), "");
  auto docs = root.FindDirectory("docs");
  ASSERT_TRUE(docs);
  EXPECT_EQ(docs->Name(), "docs");
  EXPECT_FALSE(root.FindDirectory("Docs"));
  EXPECT_FALSE(root.FindFile("docs"));
  auto readme = docs->FindFile("readme.txt");
  ASSERT_TRUE(readme);
  EXPECT_EQ(readme->Key, "docs/readme.txt");
  EXPECT_FALSE(docs->FindDirectory("readme.txt"));
  ASSERT_TRUE(root.FindDirectory("报告"));
  EXPECT_TRUE(root.FindDirectory("报告")->FindFile("年度.pdf"));
  EXPECT_EQ(tree->TotalFiles(), 3u);
  EXPECT_EQ(tree->TotalDirectories(), 4u);  // root, docs, docs/img, 报告
}

// A name longer than a file record's length field keeps its length beside its text; replacing
// such a file keeps the name, and keys and look-ups come back whole.
TEST(BuildTreeTest, NamesLongerThanTheLengthField) {
  const std::string name(70000, 'n');
  std::vector<FileInfo> files = {{"d/" + name, 1, "2024-01-02T03:04:05.000Z"},
                                 {"d/" + name + "/x", 2, "2024-01-02T03:04:05.000Z"},
                                 {"d/a", 3, "2024-01-02T03:04:05.000Z"},
                                 {"d/" + name, 4, "2024-01-02T03:04:05Z"},
                                 {"e/" + std::string(65535, 'm'), 5, ""}};
  testing::FdCapture quiet(STDOUT_FILENO);  // the conflict of d/<name>/x
  auto tree = BuildTree(files, "");
  const auto d = tree->Root().FindDirectory("d");
  ASSERT_TRUE(d);
  ASSERT_EQ(d->FileCount(), 2u);
  EXPECT_EQ(d->FileName(1), name);
  const auto file = d->FindFile(name);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->Key, "d/" + name);
  EXPECT_EQ(file->Size, 4);
  EXPECT_EQ(file->LastModified, "2024-01-02T03:04:05Z");
  const auto e = tree->Root().FindDirectory("e");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->FileName(0).size(), 65535u);
  EXPECT_EQ(e->File(0).Key, files[4].Key);
}

// A direct transcription of the folding rules with maps, to check the optimised builder against.
struct RefNode {
  std::map<std::string, std::variant<std::unique_ptr<RefNode>, FileInfo>> entries;
};

void refDump(const RefNode& node, const std::string& path, std::string& out) {
  for (const auto& [name, e] : node.entries) {
    if (auto* d = std::get_if<std::unique_ptr<RefNode>>(&e)) {
      out += path + name + "/\n";
      refDump(**d, path + name + "/", out);
    }
  }
  for (const auto& [name, e] : node.entries) {
    if (auto* f = std::get_if<FileInfo>(&e)) {
      out += path + name + " <" + f->Key + "> " + std::to_string(f->Size) + " " + f->LastModified +
             "\n";
    }
  }
}

std::string referenceBuild(const std::vector<FileInfo>& files, const std::string& prefix) {
  RefNode root;
  for (const auto& f : files) {
    std::string rel = f.Key;
    if (rel.compare(0, prefix.size(), prefix) == 0) rel = rel.substr(prefix.size());
    if (!rel.empty() && rel[0] == '/') rel = rel.substr(1);
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= rel.size()) {
      size_t slash = rel.find('/', start);
      if (slash == std::string::npos) slash = rel.size();
      if (slash > start) parts.push_back(rel.substr(start, slash - start));
      start = slash + 1;
    }
    if (parts.empty()) continue;
    RefNode* dir = &root;
    bool skipped = false;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      auto it = dir->entries.find(parts[i]);
      if (it == dir->entries.end()) {
        it = dir->entries.emplace(parts[i], std::make_unique<RefNode>()).first;
      } else if (std::holds_alternative<FileInfo>(it->second)) {
        skipped = true;
        break;
      }
      dir = std::get<std::unique_ptr<RefNode>>(it->second).get();
    }
    if (!skipped) dir->entries[parts.back()] = f;
  }
  std::string out;
  refDump(root, "", out);
  return out;
}

// Expected folder totals summed from a dump ("dir/" lines and "path <key> size time" lines): every
// file counts towards each directory on its path, the root ("") included.
std::map<std::string, std::pair<size_t, int64_t>> totalsOf(const std::string& dumped) {
  std::map<std::string, std::pair<size_t, int64_t>> totals{{"", {0, 0}}};
  for (size_t start = 0, end; (end = dumped.find('\n', start)) != std::string::npos;
       start = end + 1) {
    const std::string line = dumped.substr(start, end - start);
    if (line.back() == '/') {
      totals[line];  // a directory, possibly empty of files below
      continue;
    }
    const size_t keyEnd = line.rfind("> ");
    const int64_t size = std::stoll(line.substr(keyEnd + 2));
    const std::string path = line.substr(0, line.find(" <"));
    for (size_t slash = 0;; ++slash) {
      const std::string dir = path.substr(0, slash);
      auto& t = totals[dir];
      ++t.first;
      t.second += size;
      slash = path.find('/', slash);
      if (slash == std::string::npos) break;
    }
  }
  return totals;
}

void checkTotals(const IndexNode& node, const std::string& path,
                 const std::map<std::string, std::pair<size_t, int64_t>>& want) {
  auto it = want.find(path);
  ASSERT_NE(it, want.end()) << path;
  EXPECT_EQ(node.FilesBelow(), it->second.first) << "'" << path << "'";
  EXPECT_EQ(node.BytesBelow(), it->second.second) << "'" << path << "'";
  for (size_t i = 0; i < node.DirectoryCount(); ++i) {
    IndexNode sub = node.Directory(i);
    checkTotals(sub, path + std::string(sub.Name()) + "/", want);
  }
}

TEST(BuildTreeTest, MatchesReferenceOnRandomListings) {
  const std::vector<std::string> names = {"a", "b", "A", "a b", "x", "报告", "a!"};
  std::mt19937 rng(12345);
  testing::FdCapture quiet(STDOUT_FILENO);  // conflict warnings are expected here
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> keys;
    int n = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) {
      std::string key = (rng() % 6 == 0) ? "/" : "";
      int depth = 1 + static_cast<int>(rng() % 4);
      for (int d = 0; d < depth; ++d) {
        if (d > 0) key += (rng() % 8 == 0) ? "//" : "/";
        key += names[rng() % names.size()];
      }
      if (rng() % 10 == 0) key += "/";
      keys.push_back(key);
    }
    // Half the rounds are sorted, as the service lists them; the rest are in any order.
    if (round % 2 == 0) std::sort(keys.begin(), keys.end());
    const std::string prefix = (round % 3 == 0) ? "a" : (round % 3 == 1) ? "a/" : "";
    auto files = filesOf(keys);
    // Times and sizes the tree keeps as numbers, and some it must keep as they came.
    static const std::string kTimes[] = {"2024-01-02T03:04:05.000Z",  "1970-01-01T00:00:00Z",
                                         "2106-02-07T06:28:15.000Z",  "2024-02-29T23:59:59.000Z",
                                         "2023-02-29T00:00:00.000Z",  "2106-02-07T06:28:16.000Z",
                                         "1969-12-31T23:59:59.000Z",  "2024-01-02T03:04:05.123Z",
                                         "2024-01-02T03:04:05+08:00", "",
                                         "2024-13-01T00:00:00.000Z",  "2024-01-02 03:04:05.000Z"};
    for (auto& f : files) {
      f.Size = static_cast<int64_t>(rng() % 5000) << (rng() % 24);
      // Beyond the record's 40-bit field, or negative (BuildTree takes any value).
      if (rng() % 12 == 0) f.Size = rng() % 2 ? -f.Size - 1 : (int64_t{1} << 50) + f.Size;
      f.LastModified = kTimes[rng() % std::size(kTimes)];
    }
    std::string want = referenceBuild(files, prefix);
    // Half the rounds feed the builder in pages of random length, as a listing arrives.
    std::shared_ptr<const IndexTree> tree;
    if (round % 4 < 2) {
      tree = BuildTree(files, prefix);
    } else {
      // Every other of these rounds moves the records into place instead of copying them.
      TreeBuilder builder(prefix, round % 8 < 4 ? TreeBuilder::kCopyRecordsUpTo : 0);
      for (size_t at = 0; at < files.size();) {
        const size_t n = std::min(files.size() - at, size_t{1} + rng() % 7);
        std::vector<FileInfo> page(files.begin() + at, files.begin() + at + n);
        builder.Add(page);
        at += n;
      }
      tree = builder.Finish();
    }
    std::string got = dumpTree(*tree);
    std::string listing;
    for (const auto& k : keys) listing += "[" + k + "]";
    ASSERT_EQ(got, want) << "round " << round << " prefix '" << prefix << "' keys " << listing;
    // Folder totals against sums taken over the reference's files (conflicts left out there).
    SCOPED_TRACE("round " + std::to_string(round) + " keys " + listing);
    checkTotals(tree->Root(), "", totalsOf(want));
    // Files met in path order and found by name give the same details as their directory's list.
    const IndexNode root = tree->Root();
    for (size_t i = 0; i < root.EntriesBelow(); ++i) {
      const TreeEntry entry = root.EntryBelow(i);
      if (entry.IsDirectory()) continue;
      const IndexNode dir = entry.Parent();
      const auto byName = dir.FindFile(entry.Name());
      ASSERT_TRUE(byName);
      const FileDetails seen = entry.AsFile();
      EXPECT_EQ(seen.Key, byName->Key);
      EXPECT_EQ(seen.Size, byName->Size);
      EXPECT_EQ(seen.LastModified, byName->LastModified);
      EXPECT_NE(want.find(" <" + seen.Key + "> " + std::to_string(seen.Size) + " " +
                          seen.LastModified + "\n"),
                std::string::npos);
    }
  }
}

TEST(ListedTimeTest, NumbersGiveTheTextBack) {
  for (const std::string text : {"1970-01-01T00:00:00.000Z", "2000-02-29T12:00:00Z",
                                 "2024-12-31T23:59:59.000Z", "2106-02-07T06:28:15.000Z"}) {
    const auto time = CompactListedTime(text);
    ASSERT_TRUE(time) << text;
    std::string back;
    AppendListedTime(*time, back);
    EXPECT_EQ(back, text);
  }
  EXPECT_EQ(CompactListedTime("2024-01-02T03:04:05.000Z")->seconds, 1704164645u);
  for (const std::string text :
       {"2023-02-29T00:00:00.000Z", "2106-02-07T06:28:16.000Z", "1969-12-31T23:59:59.000Z",
        "2024-01-02T03:04:05.100Z", "2024-01-02T24:00:00.000Z", "2024-01-02T03:04:5a.000Z",
        "2024-01-02T03:04:05", "２０２４-01-02T03:04:05.000Z"}) {
    EXPECT_FALSE(CompactListedTime(text)) << text;
  }
}

}  // namespace
}  // namespace tarnwick::core
