/*
 * Renders whole directory pages from small trees and checks the HTML as a reader would meet it.
 * ParseRows and ParseBreadcrumbs take a page apart with regular expressions, and the main table
 * test compares the pieces with expected rows made by DirRow and FileRow. The other tests look at
 * one concern each, such as folder totals, hostile bytes in names or the fixed markup, mostly by
 * searching for exact text. Tags are removed but entities aren't decoded, so expected texts hold
 * the escaped form.
 */
#include "site/page.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/index/indexer.h"
#include "page_test_util.h"
#include "site/json_listing.h"

namespace tarnwick::site {
namespace {

using Segments = std::vector<std::string>;
using testing_support::Between;
using testing_support::IsValidUtf8;
using testing_support::StripTags;
using testing_support::TestConfig;

// One table row as a reader sees it: the class, the link target of its first cell (empty when
// there is no link), the link's other attributes, and the cell texts with tags removed.
struct Row {
  // As written in the page, so an "&" in a link shows up as "&amp;".
  std::string href;
  std::string linkAttributes;
  // Four for a normal row, but one for the row that says the folder is empty.
  std::vector<std::string> cells;
};

std::vector<Row> ParseRows(const std::string& page) {
  // [\s\S] is used because "." doesn't match line breaks in these expressions, and names may
  // contain them. The lazy "*?" ends each match at the nearest closing tag.
  static const std::regex kRow("<tr[^>]*>([\\s\\S]*?)</tr>");
  static const std::regex kCell("<td[^>]*>([\\s\\S]*?)</td>");
  static const std::regex kLink("<a href=\"([^\"]*)\"([^>]*)>");
  // Leaves out the header row, which has links of its own for sorting.
  std::string body = Between(page, "<tbody>", "</tbody>");
  std::vector<Row> rows;
  for (std::sregex_iterator r(body.begin(), body.end(), kRow), end; r != end; ++r) {
    Row row;
    // A named copy, because the iterator refers to the string it searches and needs it to live as
    // long as the loop.
    std::string html = (*r)[1];
    for (std::sregex_iterator c(html.begin(), html.end(), kCell); c != end; ++c) {
      row.cells.push_back(StripTags((*c)[1]));
    }
    std::smatch link;
    // Takes the first link of the row. Without one, both fields stay empty, as in the row of an
    // empty folder.
    if (std::regex_search(html, link, kLink)) {
      row.href = link[1];
      row.linkAttributes = link[2];
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The breadcrumb block as "name -> url" items and separators; fails the test on anything else.
std::vector<std::string> ParseBreadcrumbs(const std::string& page) {
  // Group 1 takes part only when a link matched, which is how the loop tells links from
  // separators.
  static const std::regex kToken("<a href=\"([^\"]*)\">(.*?)</a>|<span class=\"sep\">›</span>");
  std::string nav = Between(page, "<nav class=\"breadcrumb\">", "</nav>");
  std::vector<std::string> tokens;
  size_t consumed = 0;
  for (std::sregex_iterator t(nav.begin(), nav.end(), kToken), end; t != end; ++t) {
    // Each match must begin where the last one ended. The iterator would skip over unknown markup
    // silently, and this turns the gap into a failure. The check after the loop does the same for
    // what follows the last match.
    EXPECT_EQ(static_cast<size_t>(t->position()), consumed) << "unexpected markup in " << nav;
    consumed = t->position() + t->length();
    tokens.push_back((*t)[1].matched ? StripTags((*t)[2]) + " -> " + std::string((*t)[1]) : "›");
  }
  EXPECT_EQ(consumed, nav.size()) << "unexpected markup in " << nav;
  return tokens;
}

// The default time 昨天 isn't a timestamp, so it is shown unchanged and the expected rows don't
// depend on the time zone.
core::FileInfo File(std::string key, int64_t size = 0, std::string modified = "昨天") {
  return core::FileInfo{std::move(key), size, std::move(modified)};
}

struct PageCase {
  std::string name;
  std::vector<core::FileInfo> files;
  Segments segments;
  // May come without its closing slash: the nested case passes "/x/y" and expects "/x/y/" in the
  // form.
  std::string cleanedPath;
  std::string customDomain;
  // In escaped form, like the other expected texts.
  std::string title;
  std::vector<std::string> breadcrumbs;
  // The hidden form field that carries the current folder along with a refresh.
  std::string pathValue;
  std::vector<Row> rows;
};

// Folder links have no further attributes. The text is given in full because a folder's name ends
// in a slash while the link to the parent folder doesn't.
Row DirRow(std::string href, std::string text) {
  return {std::move(href), "", {std::move(text), "目录", "—", "—"}};
}
// The attributes are compared exactly, with their leading space. File links open in a new tab, and
// "noopener" keeps the opened page from reaching this one.
Row FileRow(std::string href, std::string name, std::string size, std::string time = "昨天") {
  return {std::move(href),
          " target=\"_blank\" rel=\"noopener\"",
          {std::move(name), "文件", std::move(size), std::move(time)}};
}

// The rows are compared in order: the link to the parent folder first, if there is one, then
// folders, then files. The root has no parent link. In the markup case the quoted name sorts
// before the script name, because the byte for a quotation mark is lower than the one for "<".
TEST(DirectoryPageTest, RendersTrailRowsAndLinks) {
  const std::string cdn = "https://cdn.example.com";
  const PageCase cases[] = {
      {"empty root",
       {},
       {},
       "/",
       cdn,
       "根目录",
       {"根目录 -> /"},
       "/",
       {{"", "", {"当前目录为空"}}}},
      {"nested directory /x/y/",
       {File("x/y/z/1.txt"), File("x/y/f.txt", 1536)},
       {"x", "y"},
       "/x/y",
       cdn,
       "y",
       {"根目录 -> /", "›", "x -> /x/", "›", "y -> /x/y/"},
       "/x/y/",
       {DirRow("/x/", "返回上级"), DirRow("/x/y/z/", "z/"),
        FileRow(cdn + "/x%2Fy%2Ff.txt", "f.txt", "1.5 KB")}},
      {"directories sorted byte-wise, files after them",
       {File("c.txt"), File("b/1"), File("B.txt"), File("A/1"), File("a/1"), File("报告/1")},
       {},
       "/",
       cdn,
       "根目录",
       {"根目录 -> /"},
       "/",
       {DirRow("/A/", "A/"), DirRow("/a/", "a/"), DirRow("/b/", "b/"),
        DirRow("/%E6%8A%A5%E5%91%8A/", "报告/"), FileRow(cdn + "/B.txt", "B.txt", "0 B"),
        FileRow(cdn + "/c.txt", "c.txt", "0 B")}},
      {"only sub-directories",
       {File("x/a b/1"), File("x/报告/2")},
       {"x"},
       "/x/",
       cdn,
       "x",
       {"根目录 -> /", "›", "x -> /x/"},
       "/x/",
       {DirRow("/", "返回上级"), DirRow("/x/a%20b/", "a b/"),
        DirRow("/x/%E6%8A%A5%E5%91%8A/", "报告/")}},
      {"refused key still gets a row",
       {File("notes..old.txt", 10)},
       {},
       "/",
       cdn,
       "根目录",
       {"根目录 -> /"},
       "/",
       {FileRow("#invalid-path", "notes..old.txt", "10 B")}},
      {"javascript: custom domain is neutralised",
       {File("a.txt")},
       {},
       "/",
       "javascript:alert(1)//",
       "根目录",
       {"根目录 -> /"},
       "/",
       {FileRow("#", "a.txt", "0 B")}},
      {"markup in names is text",
       {File("<img src=x onerror=alert(1)>/<script>alert(1)"),
        File("<img src=x onerror=alert(1)>/\"q\" & 'a'.txt")},
       {"<img src=x onerror=alert(1)>"},
       "/<img src=x onerror=alert(1)>/",
       cdn,
       "&lt;img src=x onerror=alert(1)&gt;",
       {"根目录 -> /", "›",
        "&lt;img src=x onerror=alert(1)&gt; -> /%3Cimg%20src=x%20onerror=alert%281%29%3E/"},
       "/&lt;img src=x onerror=alert(1)&gt;/",
       {DirRow("/", "返回上级"),
        FileRow(cdn + "/%3Cimg%20src=x%20onerror=alert%281%29%3E%2F%22q%22%20&amp;%20%27a%27.txt",
                "&#34;q&#34; &amp; &#39;a&#39;.txt", "0 B"),
        FileRow(cdn + "/%3Cimg%20src=x%20onerror=alert%281%29%3E%2F%3Cscript%3Ealert%281%29",
                "&lt;script&gt;alert(1)", "0 B")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = core::BuildTree(c.files, "");
    core::IndexNode node = tree->Root();
    for (const auto& segment : c.segments) {
      // Checked before it is dereferenced, so a wrong segment in a case stops the test with its
      // name.
      auto next = node.FindDirectory(segment);
      ASSERT_TRUE(next.has_value()) << segment;
      node = *next;
    }
    config::Config cfg = TestConfig();
    // Set for each case, since one of them uses a javascript: address and expects its file link to
    // become "#".
    cfg.CustomDomain = c.customDomain;
    const std::string page = RenderDirectoryPage(c.segments, c.cleanedPath, node, cfg);

    EXPECT_EQ(Between(page, "<title>", "</title>"), c.title);
    EXPECT_EQ(ParseBreadcrumbs(page), c.breadcrumbs);
    EXPECT_EQ(Between(page, "<input type=\"hidden\" name=\"path\" value=\"", "\">"), c.pathValue);
    std::vector<Row> rows = ParseRows(page);
    // The lists are indexed together below, so unequal lengths have to stop the test here.
    ASSERT_EQ(rows.size(), c.rows.size()) << page;
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].href, c.rows[i].href) << "row " << i;
      EXPECT_EQ(rows[i].cells, c.rows[i].cells) << "row " << i;
      EXPECT_EQ(rows[i].linkAttributes, c.rows[i].linkAttributes) << "row " << i;
    }
    // The markup case has names with these tags, so finding one unescaped would mean that a name
    // had become part of the page.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("javascript:"), std::string::npos);
    EXPECT_TRUE(IsValidUtf8(page));
  }
}

// The message has to span the four columns of the table. The root has no parent, so the empty row
// stands alone.
TEST(DirectoryPageTest, EmptyCellSpansAllColumns) {
  auto tree = core::BuildTree({}, "");
  const std::string page = RenderDirectoryPage({}, "/", tree->Root(), TestConfig());
  EXPECT_NE(page.find("<td colspan=\"4\" class=\"empty\">当前目录为空</td>"), std::string::npos);
  EXPECT_EQ(page.find("返回上级"), std::string::npos);
}

// The folder's totals stand under the breadcrumbs, each sub-directory's in its row's title, and
// in its JSON row; the dashes of directory rows stay.
TEST(DirectoryPageTest, ShowsFolderTotals) {
  // Totals include sub-folders at any depth. Folder x/a has 1000 + 1048 + 3145728 = 3147776 bytes
  // in 3 files, and x has 5 more bytes in a fourth. Both are just over 3 MB and show as 3.0 MB.
  auto tree = core::BuildTree({File("x/a/1", 1000), File("x/a/b/2", 1048), File("x/c", 5),
                               File("x/a/b/3", 3 * 1024 * 1024), File("y/\"q\"", 7)},
                              "");
  const core::IndexNode x = *tree->Root().FindDirectory("x");
  const std::string page = RenderDirectoryPage({"x"}, "/x/", x, TestConfig());
  EXPECT_NE(page.find("</nav>"), std::string::npos);
  EXPECT_EQ(Between(page, "<p class=\"totals\">", "</p>"), "共 4 个文件，总计 3.0 MB");
  EXPECT_LT(page.find("class=\"breadcrumb\""), page.find("class=\"totals\""));
  EXPECT_NE(page.find("<tr class=\"dir\" title=\"共 3 个文件，总计 3.0 MB\"><td><a href=\"/x/a/\">"
                      "<bdi>a</bdi>/</a></td><td>目录</td><td>—</td><td>—</td></tr>"),
            std::string::npos)
      << page;

  const std::string root = RenderDirectoryPage({}, "/", tree->Root(), TestConfig());
  EXPECT_EQ(Between(root, "<p class=\"totals\">", "</p>"), "共 5 个文件，总计 3.0 MB");
  // Folder y holds one file of 7 bytes, whose quotation marks must not upset the markup either.
  EXPECT_NE(root.find("<tr class=\"dir\" title=\"共 1 个文件，总计 7 B\">"), std::string::npos);

  const std::string json = RenderDirectoryJson({"x"}, x, TestConfig(), "2026-01-01T00:00:00Z");
  // JSON gives the exact byte count where the page rounds it.
  EXPECT_NE(json.find("\"url\": \"/x/a/\", \"files\": 3, \"bytes\": 3147776}"), std::string::npos)
      << json;

  // An empty tree still shows its totals, as zeros.
  auto empty = core::BuildTree({}, "");
  EXPECT_EQ(Between(RenderDirectoryPage({}, "/", empty->Root(), TestConfig()),
                    "<p class=\"totals\">", "</p>"),
            "共 0 个文件，总计 0 B");
}

// Names with control characters, direction marks and broken UTF-8 stay inside their cells and
// leave the page valid UTF-8.
TEST(DirectoryPageTest, HostileBytesInNamesKeepThePageWellFormed) {
  // The first name is built with its length, 8, because a plain literal would end at the NUL byte.
  // "cut" ends with two bytes of a three-byte character. The bytes C0 BC in "over" are an overlong
  // form of "<", which a lenient decoder could turn into markup.
  const std::string names[] = {
      std::string("nul\0byte", 8),
      "bell\x07\x1b[31mred",
      "line\nbreak\r\ttab",
      "\u202Etxt.exe",
      "\u200Fmark",
      "bad\xFF\xFE",
      "cut\xE6\x8A",
      "over\xC0\xBClong",
      "quote\"><b>x",
      "it's & co",
  };
  std::vector<core::FileInfo> files;
  for (const auto& name : names) files.push_back(File("d/" + name, 1));
  auto tree = core::BuildTree(files, "");
  auto dir = tree->Root().FindDirectory("d");
  ASSERT_TRUE(dir.has_value());
  const std::string page = RenderDirectoryPage({"d"}, "/d/", *dir, TestConfig());
  EXPECT_TRUE(IsValidUtf8(page));
  // The last name but one contains this tag. The page's own <bdi> doesn't match the search.
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  std::vector<Row> rows = ParseRows(page);
  // One row more than there are names, for the link to the parent folder, which the loop skips by
  // starting at 1.
  ASSERT_EQ(rows.size(), 1 + std::size(names));
  // Rows come sorted by name, not in the order of the list above, so the checks are ones that hold
  // for every file.
  for (size_t i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].cells.size(), 4u) << rows[i].cells[0];
    EXPECT_EQ(rows[i].cells[1], "文件") << rows[i].cells[0];
    EXPECT_EQ(rows[i].cells[2], "1 B") << rows[i].cells[0];
    // Keys with control characters are refused as links; the others link to the object.
    EXPECT_TRUE(rows[i].href == "#invalid-path" ||
                rows[i].href.rfind("https://cdn.example.com/d%2F", 0) == 0)
        << rows[i].href;
  }
  // The UTF-8 form of U+FFFD, the replacement character. Each control byte is replaced by one of
  // its own, so the bell and the escape byte give two in a row. The direction mark is valid text
  // and stays in the page.
  const std::string ffd = "\xEF\xBF\xBD";
  EXPECT_NE(page.find("nul" + ffd + "byte"), std::string::npos);
  EXPECT_NE(page.find("bell" + ffd + ffd + "[31mred"), std::string::npos);
  EXPECT_NE(page.find("\u202Etxt.exe"), std::string::npos);
  EXPECT_NE(page.find("quote&#34;&gt;&lt;b&gt;x"), std::string::npos);
}

// The page's fixed look and structure: document head, style sheet values, classes, form, header.
TEST(DirectoryPageTest, CarriesTheFixedStructureAndStyle) {
  auto tree = core::BuildTree({File("a.txt")}, "");
  const std::string page = RenderDirectoryPage({}, "/", tree->Root(), TestConfig());
  // Exact pieces of the page, style sheet included, so a change to the look has to be repeated
  // here. Links are in escaped form, with "&amp;" between the parameters. A search finds a piece
  // anywhere, and only the comparisons at the end check the order.
  const std::string required[] = {
      "<!DOCTYPE html>",
      "<html lang=\"zh-CN\">",
      "<meta charset=\"utf-8\">",
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
      "background:#eef2f7",
      "max-width:1100px",
      "padding:32px 20px 48px",
      "system-ui",
      "color:#0f172a",
      ".breadcrumb a{color:#2563eb;font-size:14px;text-decoration:none",
      ".breadcrumb a:hover{text-decoration:underline}",
      "button{background:#2563eb;color:#fff",
      "border-radius:6px",
      "rgba(37,99,235,",
      "border-radius:14px",
      "border:1px solid #e5e9f2",
      "width:100%;border-collapse:collapse",
      "th{background:#f8fafc;text-align:left;color:#475569",
      "td{padding:14px 18px;border-top:1px solid #eff2f7",
      "tbody tr:nth-child(even){background:#fcfdff}",
      "td a{color:#0f172a;text-decoration:none}",
      "td a:hover{text-decoration:underline}",
      ".empty{text-align:center;color:#94a3b8;padding:32px}",
      "<div class=\"wrapper\">",
      "<div class=\"nav-bar\">",
      "<nav class=\"breadcrumb\">",
      "<div class=\"table-card\">",
      "<form method=\"POST\" action=\"/refresh\"><input type=\"hidden\" name=\"path\" value=\"/\">"
      "<button type=\"submit\">刷新索引</button></form>",
      "<tr><th><a href=\"/?sort=name&amp;order=asc\">名称</a></th><th>类型</th>"
      "<th><a href=\"/?sort=size&amp;order=asc\">大小</a></th>"
      "<th><a href=\"/?sort=time&amp;order=asc\">最后修改</a></th></tr>",
  };
  for (const auto& want : required) EXPECT_NE(page.find(want), std::string::npos) << want;
  // The breadcrumb block comes before the form, both inside the navigation bar, before the table.
  EXPECT_LT(page.find("class=\"nav-bar\""), page.find("class=\"breadcrumb\""));
  // A missing piece counts as the highest position, so it would fail on the left side here but
  // pass on the right. The checks above make sure that the form and the table card exist.
  EXPECT_LT(page.find("class=\"breadcrumb\""), page.find("<form"));
  EXPECT_LT(page.find("<form"), page.find("class=\"table-card\""));
}

}  // namespace
}  // namespace tarnwick::site
