// Sorting, paging and search on directory pages and their JSON forms, checked against orders and
// scans computed here from the listing itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "core/index/indexer.h"
#include "page_test_util.h"
#include "site/html_escape.h"
#include "site/json_listing.h"
#include "site/page.h"
#include "site/page_data.h"
#include "site/view_query.h"
#include "utils/time_text.h"

namespace tarnwick::site {
namespace {

using testing_support::Between;
using testing_support::IsValidUtf8;
using testing_support::TestConfig;

// The inner markup of the first cell's link of every body row but the parent row.
std::vector<std::string> rowNames(const std::string& page) {
  // [\s\S] stands in for the dot, which in this regex grammar stops at a line break. The lazy
  // match ends at the first </a>, and [^>]* keeps the opening part inside one tag, so links in
  // later cells are not taken. A page without a tbody gives an empty list.
  static const std::regex kName("<tr class=\"(?:dir|file)\"[^>]*><td><a [^>]*>([\\s\\S]*?)</a>");
  std::string body = Between(page, "<tbody>", "</tbody>");
  std::vector<std::string> names;
  // The iterator refers back into `body`, so the section has to stay in a named local for as long
  // as the loop runs.
  for (std::sregex_iterator m(body.begin(), body.end(), kName), end; m != end; ++m) {
    names.push_back((*m)[1]);
  }
  return names;
}

// The "name" values of a JSON listing, in order (names here need no JSON escapes).
std::vector<std::string> jsonNames(const std::string& json) {
  // Matches just objects that open with "name". The value ends at the first quote, so a name
  // holding an escaped quote would come back cut short.
  static const std::regex kName("\\{\"name\": \"([^\"]*)\"");
  std::vector<std::string> names;
  for (std::sregex_iterator m(json.begin(), json.end(), kName), end; m != end; ++m) {
    names.push_back((*m)[1]);
  }
  return names;
}

TEST(DirectoryViewTest, ValuesAreCheckedAndClamped) {
  struct Case {
    std::string query;
    SortColumn sort;
    bool desc;
    bool paged;
    size_t page, perPage;
    std::string q;
  };
  // Sort names are case sensitive, and an order counts only beside a known sort. Numbers out of
  // range are clamped (per_page=7 becomes kMinPerPage), while text such as 1e3 or -2 falls back to
  // the default. Values are percent-decoded before the checks, so %32 is page 2. Empty page values
  // leave the view unpaged. A search text overrides the rest: sort is dropped, paged stays false
  // and per_page becomes kSearchPerPage, but the page number is kept. The malformed %ZZ counts as
  // no search.
  const std::vector<Case> cases = {
      {"", SortColumn::kNone, false, false, 1, kDefaultPerPage, ""},
      {"sort=size&order=desc", SortColumn::kSize, true, false, 1, kDefaultPerPage, ""},
      {"sort=time", SortColumn::kTime, false, false, 1, kDefaultPerPage, ""},
      {"sort=SIZE&order=desc", SortColumn::kNone, false, false, 1, kDefaultPerPage, ""},
      {"order=desc", SortColumn::kNone, false, false, 1, kDefaultPerPage, ""},
      {"sort=name&order=sideways", SortColumn::kName, false, false, 1, kDefaultPerPage, ""},
      {"page=3&per_page=100", SortColumn::kNone, false, true, 3, 100, ""},
      {"page=0&per_page=7", SortColumn::kNone, false, true, 1, kMinPerPage, ""},
      {"page=-2&per_page=1e3", SortColumn::kNone, false, true, 1, kDefaultPerPage, ""},
      {"page=99999999999999999999&per_page=99999", SortColumn::kNone, false, true, 1000000000,
       kMaxPerPage, ""},
      {"page=%32", SortColumn::kNone, false, true, 2, kDefaultPerPage, ""},
      {"page=&per_page=", SortColumn::kNone, false, false, 1, kDefaultPerPage, ""},
      {"q=a+b%26c&sort=size&page=2&per_page=60", SortColumn::kNone, false, false, 2, kSearchPerPage,
       "a b&c"},
      {"q=&sort=name", SortColumn::kName, false, false, 1, kDefaultPerPage, ""},
      {"q=%ZZ", SortColumn::kNone, false, false, 1, kDefaultPerPage, ""},
  };
  for (const Case& c : cases) {
    const DirectoryView v = ParseDirectoryView(c.query);
    EXPECT_EQ(v.sort, c.sort) << c.query;
    EXPECT_EQ(v.descending, c.desc) << c.query;
    EXPECT_EQ(v.paged, c.paged) << c.query;
    EXPECT_EQ(v.page, c.page) << c.query;
    EXPECT_EQ(v.per_page, c.perPage) << c.query;
    EXPECT_EQ(v.query, c.q) << c.query;
    // The canonical query string reads back as the same view.
    const DirectoryView again = ParseDirectoryView(
        ViewQueryString(v).substr(std::min<size_t>(1, ViewQueryString(v).size())));
    // The substr above drops the first character of the query string; min() covers the plain view,
    // whose string may be empty, where substr(1) would throw. Comparing cache keys checks the
    // round trip in one go, as far as the key tells views apart.
    EXPECT_EQ(again.CacheKey(), v.CacheKey()) << c.query;
  }
}

// A folder of 20 directories and 230 files with sizes and times that tie, plus unreadable times
// and times with a zone offset.
std::shared_ptr<const core::IndexTree> mixedFolder() {
  // The fixed seed keeps the generator's output the same from run to run. No test relies on
  // particular values, since the expected order is worked out from the finished tree.
  std::mt19937 rng(7);
  std::vector<core::FileInfo> files;
  // Of the 230 files, 14 (i = 0, 17, ... 221) get the unreadable time and 9 (i = 23, 46, ... 207)
  // an offset; i = 0 fits both and takes the first branch. An offset can change the day:
  // 2024-05-10T01:00:00+08:00 is 17:00 UTC on the 9th, so sorting by the text would put it in the
  // wrong place.
  for (int i = 0; i < 230; ++i) {
    // Times with a zone offset are kept as text by the tree, the others as numbers.
    std::string time = i % 17 == 0   ? "not a time"
                       : i % 23 == 0 ? "2024-05-1" + std::to_string(rng() % 10) + "T0" +
                                           std::to_string(rng() % 3) + ":00:00+08:00"
                                     : "2024-0" + std::to_string(1 + rng() % 9) + "-1" +
                                           std::to_string(rng() % 10) + "T0" +
                                           std::to_string(rng() % 3) + ":00:00Z";
    // The trailing i keeps names unique even when the random part repeats, which makes the name a
    // sufficient tie-breaker. Six possible sizes over 230 files guarantee ties.
    files.push_back({"f/file-" + std::to_string(rng() % 100000) + "-" + std::to_string(i),
                     static_cast<int64_t>(rng() % 6) * 1000, time});
  }
  // A directory exists through the file x below it, whose size becomes the directory's total. The
  // names are added out of byte order: dir-1-1 comes before dir-0-7, and dir-0-14 sorts ahead of
  // dir-0-7. Four sizes over 20 directories force ties here too.
  for (int d = 0; d < 20; ++d) {
    files.push_back({"f/dir-" + std::to_string(d % 7) + "-" + std::to_string(d) + "/x",
                     static_cast<int64_t>(rng() % 4) * 10, "t"});
  }
  return core::BuildTree(std::move(files), "");
}

// The rows of `node` in the order the test derives for a sort column and direction.
std::vector<std::string> expectedOrder(const core::IndexNode& node, SortColumn sort, bool desc) {
  struct Row {
    std::string name;
    int64_t key;
  };
  std::vector<Row> dirs, files;
  for (size_t i = 0; i < node.DirectoryCount(); ++i) {
    const core::IndexNode d = node.Directory(i);
    // Directories have a key just for the size sort, the sum of what lies below them. For the
    // other columns it stays 0 and the name decides.
    dirs.push_back({std::string(d.Name()), sort == SortColumn::kSize ? d.BytesBelow() : 0});
  }
  for (size_t i = 0; i < node.FileCount(); ++i) {
    const core::FileDetails f = node.File(i);
    int64_t key = 0;
    if (sort == SortColumn::kSize) key = f.Size;
    if (sort == SortColumn::kTime) {
      const auto time = utils::ParseRfc3339(f.LastModified);
      // Comparing instants rather than text puts times with an offset in their true place. An
      // unreadable time gets the smallest key, so it comes first ascending and last descending.
      key = time ? time->time_since_epoch().count() : INT64_MIN;
    }
    files.push_back({std::string(node.FileName(i)), key});
  }
  // Descending reverses the key but not the tie-break. With a and b at 2000 and c at 1000,
  // descending gives a, b, c, whereas reversing the ascending list would give b, a, c.
  auto byKeyThenName = [&](const Row& a, const Row& b) {
    if (a.key != b.key) return desc ? a.key > b.key : a.key < b.key;
    return a.name < b.name;
  };
  // Names are unique within a folder, so this is a total order and the instability of std::sort
  // cannot show.
  auto byName = [&](const Row& a, const Row& b) {
    return desc ? a.name > b.name : a.name < b.name;
  };
  if (sort == SortColumn::kSize) {
    std::sort(dirs.begin(), dirs.end(), byKeyThenName);
  } else {
    // Reached for the time sort as well: directories have no time, so they go by name, and the
    // direction still applies to them.
    std::sort(dirs.begin(), dirs.end(), byName);
  }
  if (sort == SortColumn::kName) {
    std::sort(files.begin(), files.end(), byName);
  } else {
    std::sort(files.begin(), files.end(), byKeyThenName);
  }
  std::vector<std::string> out;
  // Directories come before files in both directions. The slash sits outside the bdi element, as
  // in the page's markup, and the names need no escaping because mixedFolder uses plain ASCII.
  for (const Row& r : dirs) out.push_back("<bdi>" + r.name + "</bdi>/");
  for (const Row& r : files) out.push_back("<bdi>" + r.name + "</bdi>");
  return out;
}

// Each column and direction is rendered three ways, as one whole page, as five HTML pages and as
// five JSON pages, and each must give the sequence from expectedOrder.
TEST(DirectoryViewTest, SortingAndPagingFollowTheListingSortedHere) {
  auto tree = mixedFolder();
  const core::IndexNode f = *tree->Root().FindDirectory("f");
  const std::vector<std::string> segments = {"f"};
  for (SortColumn sort : {SortColumn::kName, SortColumn::kSize, SortColumn::kTime}) {
    for (bool desc : {false, true}) {
      DirectoryView view;
      view.sort = sort;
      view.descending = desc;
      const std::vector<std::string> want = expectedOrder(f, sort, desc);
      const std::string label = std::string(SortName(sort)) + (desc ? " desc" : " asc");
      // `paged` is still false here, so all 250 rows are expected on a single page.
      EXPECT_EQ(rowNames(RenderDirectoryPage(segments, "/f/", f, TestConfig(), view)), want)
          << label;

      // Pages of 50 rows, put together, give the same sequence; the JSON pages match them.
      view.paged = true;
      view.per_page = 50;
      std::vector<std::string> joined, joinedJson;
      // 250 rows at 50 a page make exactly five full pages. Page 1 mixes the 20 directories with
      // the first 30 files, so the change from one kind to the other falls inside a page.
      for (size_t page = 1; page <= 5; ++page) {
        view.page = page;
        const std::string html = RenderDirectoryPage(segments, "/f/", f, TestConfig(), view);
        const std::vector<std::string> rows = rowNames(html);
        EXPECT_EQ(rows.size(), 50u) << label << " page " << page;
        EXPECT_NE(html.find("<b>" + std::to_string(page) + "</b>"), std::string::npos);
        EXPECT_NE(html.find("返回上级"), std::string::npos);  // on every page
        joined.insert(joined.end(), rows.begin(), rows.end());
        const std::string json = RenderDirectoryJson(segments, f, TestConfig(), "t", view);
        EXPECT_NE(
            json.find("\"total\": 250, \"page\": " + std::to_string(page) + ", \"per_page\": 50"),
            std::string::npos)
            << json.substr(0, 300);
        for (const std::string& name : jsonNames(json)) {
          // JSON names carry no markup or slash, so both are added to compare with `want`. The
          // dir- prefix is enough to tell directories, as every file in this folder starts with
          // file-.
          joinedJson.push_back("<bdi>" + name + "</bdi>" + (name.rfind("dir-", 0) == 0 ? "/" : ""));
        }
      }
      // The joined sequence reveals a row repeated or lost at a page boundary, which the row
      // counts alone would miss.
      EXPECT_EQ(joined, want) << label;
      EXPECT_EQ(joinedJson, want) << label;
    }
  }
}

TEST(DirectoryViewTest, LinksKeepTheOtherParametersAndBadValuesGiveThePlainPage) {
  auto tree = mixedFolder();
  const core::IndexNode f = *tree->Root().FindDirectory("f");
  const std::string plain = RenderDirectoryPage({"f"}, "/f/", f, TestConfig());
  // Each page must equal the plain one byte for byte, links included, so a rejected value may not
  // leak into any link.
  for (const char* bad : {"sort=bogus", "sort=bogus&order=desc", "order=up", "q=", "format=xml"}) {
    EXPECT_EQ(RenderDirectoryPage({"f"}, "/f/", f, TestConfig(), ParseDirectoryView(bad)), plain)
        << bad;
  }
  // Sorted by size, descending, page 2 of 60 a page.
  const std::string page = RenderDirectoryPage(
      {"f"}, "/f/", f, TestConfig(), ParseDirectoryView("sort=size&order=desc&page=2&per_page=60"));
  // Header links keep the page size and go back to the first page; the current column flips.
  EXPECT_NE(page.find("<a href=\"/f/?sort=size&amp;order=asc&amp;page=1&amp;per_page=60\">大小</a>"
                      "<span class=\"dir-mark\" title=\"降序\">↓</span>"),
            std::string::npos);
  // A column other than the current one starts ascending, whatever the present direction is.
  EXPECT_NE(
      page.find("<a href=\"/f/?sort=name&amp;order=asc&amp;page=1&amp;per_page=60\">名称</a>"),
      std::string::npos);
  // Page links keep the sort.
  EXPECT_NE(page.find("<a href=\"/f/?sort=size&amp;order=desc&amp;page=3&amp;per_page=60\">"),
            std::string::npos);
  // 250 rows at 60 a page make five pages, so page 2 has a neighbour on either side.
  EXPECT_NE(page.find("<a href=\"/f/?sort=size&amp;order=desc&amp;page=1&amp;per_page=60\">"),
            std::string::npos);
  // A page past the end shows the last one.
  DirectoryView far = ParseDirectoryView("page=999&per_page=100");
  // At 100 a page there are three pages, and the last holds the remaining 50 rows.
  EXPECT_EQ(rowNames(RenderDirectoryPage({"f"}, "/f/", f, TestConfig(), far)).size(), 50u);
}

// The refresh form's hidden path keeps control characters as character references, so that the
// browser posts the directory's own path back.
TEST(DirectoryViewTest, RefreshPathKeepsControlCharactersExactly) {
  // The literal is split after \x01 because a hex escape takes as many hex digits as follow:
  // "\x01b" would be the single character 0x1B.
  auto tree = core::BuildTree({{"a\x01"
                                "b\x7F/c\td/x",
                                1, "t"}},
                              "");
  const core::IndexNode ab = *tree->Root().FindDirectory(
      "a\x01"
      "b\x7F");
  const core::IndexNode cd = *ab.FindDirectory("c\td");
  const std::string page = RenderDirectoryPage({"a\x01"
                                                "b\x7F",
                                                "c\td"},
                                               "/a\x01"
                                               "b\x7F/c\td",
                                               cd, TestConfig());
  // The path is passed in without a final slash, and the form's value is expected to end in one.
  EXPECT_EQ(Between(page, "<input type=\"hidden\" name=\"path\" value=\"", "\">"),
            "/a&#1;b&#127;/c&#9;d/");
  EXPECT_TRUE(IsValidUtf8(page));
}

// Search results of hostile names: the rows are what a plain scan of the listing finds, in byte
// order of path, and the echoed text is escaped.
TEST(SearchPageTest, ResultsMatchAPlainScanAndEchoIsEscaped) {
  // The names cover markup, both kinds of quote, an ampersand, spaces, mixed case and multi-byte
  // text, in files and directories. top-img.txt lies outside d, so a search for "img" that strayed
  // above the folder would show it.
  const std::vector<std::string> keys = {"d/<img src=x onerror=alert(1)>.png",
                                         "d/\"Quoted\" & 'single'.TXT",
                                         "d/a b/IMG one.jpg",
                                         "d/报告/季度报告.pdf",
                                         "d/Mixed CASE/readme",
                                         "d/x/y/<IMG>/z",
                                         "top-img.txt"};
  std::vector<core::FileInfo> files;
  for (const auto& k : keys) files.push_back({k, 2048, "2024-03-05T01:07:02.000Z"});
  auto tree = core::BuildTree(std::move(files), "");
  const core::IndexNode d = *tree->Root().FindDirectory("d");

  // Every entry below d as (path, name, is directory), from the keys above.
  struct Entry {
    std::string path, name;
    bool dir;
  };
  std::map<std::string, Entry> entries;
  for (const auto& k : keys) {
    if (k.rfind("d/", 0) != 0) continue;
    std::string rest = k.substr(2);
    size_t start = 0;
    // Each slash closes one directory. From x/y/<IMG>/z come x/, x/y/ and x/y/<IMG>/, and `start`
    // is left after the last slash so that the file's name is z. Directories shared by several
    // keys are just written again with equal values.
    for (size_t slash; (slash = rest.find('/', start)) != std::string::npos; start = slash + 1) {
      entries[rest.substr(0, slash + 1)] = {rest.substr(0, slash + 1),
                                            rest.substr(start, slash - start), true};
    }
    entries[rest] = {rest, rest.substr(start), false};
  }
  // Folds ASCII letters alone and leaves the bytes of multi-byte characters as they are,
  // independent of locale.
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
  };
  for (const std::string text : {"img", "\"", "'", " ", "报告", "CASE", "<", "none"}) {
    std::vector<std::string> want;  // std::map iterates in byte order of path
    for (const auto& [path, e] : entries) {
      // The name is matched, not the path: "CASE" finds the directory Mixed CASE but not the
      // readme inside it.
      if (lower(e.name).find(lower(text)) == std::string::npos) continue;
      std::string p = e.dir ? path.substr(0, path.size() - 1) : path;
      want.push_back("<bdi>" + EscapeHtmlText(p) + "</bdi>" + (e.dir ? "/" : ""));
    }
    DirectoryView view;
    view.query = text;
    const std::string page = RenderDirectoryPage({"d"}, "/d/", d, TestConfig(), view);
    const std::string results = RenderSearchPage({"d"}, "/d/", d, TestConfig(), view);
    EXPECT_EQ(rowNames(results), want) << text;
    EXPECT_NE(results.find("找到 " + std::to_string(want.size()) + " 个结果"), std::string::npos);
    EXPECT_NE(
        results.find("name=\"q\" placeholder=\"搜索文件或目录\" aria-label=\"搜索文件或目录\" "
                     "value=\"" +
                     EscapeHtmlAttribute(text) + "\""),
        std::string::npos)
        << text;
    // The page has no images of its own, so either spelling could come just from a name or search
    // text that was not escaped.
    EXPECT_EQ(results.find("<img"), std::string::npos);
    EXPECT_EQ(results.find("<IMG"), std::string::npos);
    EXPECT_TRUE(IsValidUtf8(results));
    EXPECT_NE(page, results);
  }

  DirectoryView view;
  view.query = "IMG";
  const std::string json = RenderSearchJson({"d"}, d, TestConfig(), view);
  // The three hits for IMG are the <img ...>.png file, IMG one.jpg and the directory <IMG>.
  EXPECT_EQ(
      json.substr(0, json.find("\"results\"")),
      "{\"query\": \"IMG\", \"path\": \"/d/\", \"total\": 3, \"page\": 1, \"per_page\": 500, ");
  // JSON keeps the path as it is, while the url is percent-encoded. A file links to the custom
  // domain with its key's slash as %2F; the directory checked next links to a path on the site and
  // keeps its slashes.
  EXPECT_NE(
      json.find("{\"type\": \"file\", \"path\": \"/d/<img src=x onerror=alert(1)>.png\", "
                "\"url\": \"https://cdn.example.com/d%2F%3Cimg%20src=x%20onerror=alert%281%29"
                "%3E.png\", \"size\": 2048, \"last_modified\": \"2024-03-05T01:07:02.000Z\"}"),
      std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"type\": \"directory\", \"path\": \"/d/x/y/<IMG>/\", \"url\": "
                      "\"/d/x/y/%3CIMG%3E/\"}"),
            std::string::npos)
      << json;
}

// Results come 500 a page, with links to the other pages that keep the searched text.
TEST(SearchPageTest, PagesOfFiveHundred) {
  std::vector<core::FileInfo> files;
  // Starting at 10000 gives every number five digits, so byte order is also numeric order. Page 3
  // then begins after 1000 rows, at n-11000, and holds the last 203. The capital N in the query
  // also relies on matching without regard to case.
  for (int i = 0; i < 1203; ++i) files.push_back({"s/n-" + std::to_string(10000 + i), 1, "t"});
  auto tree = core::BuildTree(std::move(files), "");
  DirectoryView view = ParseDirectoryView("q=N-&page=3");
  const std::string last = RenderSearchPage({}, "/", tree->Root(), TestConfig(), view);
  const std::vector<std::string> rows = rowNames(last);
  // Has to be an ASSERT, because front() on an empty vector is undefined.
  ASSERT_EQ(rows.size(), 203u);
  EXPECT_EQ(rows.front(), "<bdi>s/n-11000</bdi>");
  EXPECT_NE(last.find("找到 1203 个结果"), std::string::npos);
  EXPECT_NE(last.find("<a href=\"/?q=N-&amp;page=2\">"), std::string::npos);
  // The link to the first page leaves the page parameter out.
  EXPECT_NE(last.find("<a href=\"/?q=N-\">1</a>"), std::string::npos);
  view.page = 77;  // past the end: the last page
  EXPECT_EQ(RenderSearchPage({}, "/", tree->Root(), TestConfig(), view), last);
}

}  // namespace
}  // namespace tarnwick::site
