// Loads a directory page served by `tarnwick --run` in headless Chromium and checks the document
// the browser built.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/cos_emulator.h"
#include "support/htpasswd.h"
#include "support/process.h"
#include "support/tarnwick_server.h"
#include "support/temp_dir.h"
#include "site/page_data.h"
#include "site/page_test_util.h"

namespace tarnwick::site {
namespace {

using testing_support::Between;
using testing_support::StripTags;

constexpr const char* kChromium = "/usr/bin/chromium";

size_t Count(const std::string& s, const std::string& needle) {
  size_t n = 0;
  for (size_t at = s.find(needle); at != std::string::npos; at = s.find(needle, at + 1)) ++n;
  return n;
}

// The document headless Chromium builds from `url`, with `home` as its home and profile (and a
// network log at `netLog` when given); `flags` are further command-line switches.
tarnwick::testing::RunResult DumpDom(const tarnwick::testing::TempDir& home, const std::string& url,
                                     const std::string& netLog = "",
                                     const std::vector<std::string>& flags = {}) {
  tarnwick::testing::ProcessOptions options;
  options.env["HOME"] = home.str();
  std::vector<std::string> argv = {kChromium,
                                   "--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--disable-dev-shm-usage",
                                   "--user-data-dir=" + (home.path() / "profile").string(),
                                   "--dump-dom"};
  if (!netLog.empty()) argv.push_back("--log-net-log=" + netLog);
  argv.insert(argv.end(), flags.begin(), flags.end());
  argv.push_back(url);
  return tarnwick::testing::RunProgram(argv, options, std::chrono::seconds(60));
}

// The test texts hold <img>, <script> and <b> markup: none of it may become an element.
void ExpectNoElementsFromText(const std::string& dom) {
  EXPECT_EQ(Count(dom, "<img"), 0u) << dom;
  EXPECT_EQ(Count(dom, "<script"), 0u) << dom;
  EXPECT_EQ(Count(dom, "<b>"), 0u) << dom;
}

// Every link of `html` as {href, text}, in document order.
std::vector<std::pair<std::string, std::string>> Links(const std::string& html) {
  static const std::regex kLink("<a href=\"([^\"]*)\"[^>]*>(.*?)</a>");
  std::vector<std::pair<std::string, std::string>> links;
  for (std::sregex_iterator m(html.begin(), html.end(), kLink), end; m != end; ++m) {
    links.emplace_back((*m)[1], StripTags((*m)[2]));
  }
  return links;
}

// The rows of the table body as cell texts (the browser's serialisation, tags removed).
std::vector<std::vector<std::string>> RowTexts(const std::string& dom) {
  static const std::regex kRow("<tr[^>]*>([\\s\\S]*?)</tr>");
  static const std::regex kCell("<td[^>]*>([\\s\\S]*?)</td>");
  std::string body = Between(dom, "<tbody>", "</tbody>");
  std::vector<std::vector<std::string>> rows;
  for (std::sregex_iterator r(body.begin(), body.end(), kRow), end; r != end; ++r) {
    std::string html = (*r)[1];
    std::vector<std::string> cells;
    for (std::sregex_iterator c(html.begin(), html.end(), kCell); c != end; ++c) {
      cells.push_back(StripTags((*c)[1]));
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

// How headless Chromium lays out the table of `page` in a frame `width` pixels wide, whose media
// queries see that width (a headless window is never narrower than 500 pixels, a frame can be).
struct TableLayout {
  std::string width;      // the frame's layout width
  std::string shown;      // the texts of the header cells shown, joined by ","
  std::string timeLines;  // how many lines the first file row's time takes
  std::string past;       // each part of the table past the frame's right edge, or whose text is
                          // wider than its cell, joined by ";"
};

// Measures the page in the frame once it has loaded and writes the figures into the outer
// document, one "key value" line each.
constexpr const char* kMeasureScript = R"(<script>
document.getElementById('page').onload = function () {
  var doc = this.contentDocument, root = doc.documentElement, edge = root.clientWidth, past = [];
  if (root.scrollWidth > edge) past.push('document ' + root.scrollWidth);
  var card = doc.querySelector('.table-card');
  if (card.scrollWidth > card.clientWidth) past.push('card ' + card.scrollWidth);
  var parts = doc.querySelectorAll('table, table *');
  for (var i = 0; i < parts.length; i++) {
    var box = parts[i].getBoundingClientRect();
    if (box.width === 0 && box.height === 0) continue;  // not displayed
    if (box.left < 0 || box.right > edge) past.push(parts[i].tagName + ' ' + box.right);
    if (parts[i].tagName === 'TD' && parts[i].scrollWidth > parts[i].clientWidth)
      past.push('cell ' + parts[i].textContent);
  }
  var shown = [], heads = doc.querySelectorAll('th');
  for (var j = 0; j < heads.length; j++)
    if (heads[j].getClientRects().length) shown.push(heads[j].textContent);
  var time = doc.createRange();
  time.selectNodeContents(doc.querySelector('tr.file td:nth-child(4)').firstChild);
  var out = document.createElement('pre');
  out.id = 'layout';
  out.textContent = 'width ' + edge + '\nshown ' + shown.join(',') + '\ntime-lines ' +
      time.getClientRects().length + '\npast ' + past.join(';') + '\n';
  document.body.appendChild(out);
};
</script>)";

TableLayout LayOutTable(const tarnwick::testing::TempDir& home, const std::string& page,
                        int width) {
  std::string source;  // the page as the value of the frame's srcdoc attribute
  for (char c : page) {
    if (c == '&') {
      source += "&amp;";
    } else if (c == '"') {
      source += "&quot;";
    } else {
      source += c;
    }
  }
  home.WriteFile("frame.html",
                 fmt::format("<!DOCTYPE html><html><body style=\"margin:0\"><iframe id=\"page\" "
                             "style=\"border:0;width:{}px;height:900px\" srcdoc=\"{}\"></iframe>"
                             "{}</body></html>",
                             width, source, kMeasureScript));
  auto result = DumpDom(home, "file://" + (home.path() / "frame.html").string(), "",
                        {"--hide-scrollbars", "--window-size=1400,1000"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  const std::string figures = Between(result.out, "<pre id=\"layout\">", "</pre>");
  EXPECT_FALSE(figures.empty()) << result.out << result.err;
  auto figure = [&](const std::string& key) { return Between(figures, key + " ", "\n"); };
  return {figure("width"), figure("shown"), figure("time-lines"), figure("past")};
}

TEST(DirectoryPageBrowserTest, ChromiumShowsNamesAsTextAndLinksAsBuilt) {
  if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << kChromium << " is not installed";

  const std::string markup = "<img src=x onerror=alert(1)>";
  const std::string markupURL = "%3Cimg%20src=x%20onerror=alert%281%29%3E";
  const std::string report = "报告";
  const std::string reportURL = "%E6%8A%A5%E5%91%8A";
  const std::string dir = markup + "/" + report + "/";
  tarnwick::testing::CosEmulator emulator({
      {dir + "<script>alert(2)", 3, "2024-03-05T01:07:02.000Z"},
      {dir + "\"q\" & 'a'.txt", 2048, "not a time"},
      {dir + "文档.pdf", 1048576, "not a time"},
      {dir + "子目录 <b>/x", 1, "not a time"},
  });
  tarnwick::testing::TarnwickServer server(emulator);
  ASSERT_TRUE(server.WaitReady()) << server.Output();

  tarnwick::testing::TempDir temp;
  auto result = DumpDom(temp, server.URL("/" + markupURL + "/" + reportURL + "/"));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string& dom = result.out;
  ASSERT_NE(dom.find("</html>"), std::string::npos) << dom << result.err;

  // No element was injected: the markup in the names is only text.
  ExpectNoElementsFromText(dom);
  EXPECT_EQ(Between(dom, "<title>", "</title>"), report);
  EXPECT_NE(dom.find("<html lang=\"zh-CN\">"), std::string::npos);

  // Breadcrumbs: root, the markup directory, 报告; a separator between each pair.
  const std::string nav = Between(dom, "<nav class=\"breadcrumb\">", "</nav>");
  using Link = std::pair<std::string, std::string>;
  const std::vector<Link> wantCrumbs = {
      {"/", "根目录"},
      {"/" + markupURL + "/", "&lt;img src=x onerror=alert(1)&gt;"},
      {"/" + markupURL + "/" + reportURL + "/", report},
  };
  EXPECT_EQ(Links(nav), wantCrumbs);
  EXPECT_EQ(Count(nav, "›"), 2u);
  EXPECT_EQ(Count(StripTags(nav), "›"), 2u);
  EXPECT_EQ(StripTags(nav), "根目录›&lt;img src=x onerror=alert(1)&gt;›报告");

  // The refresh form posts the decoded directory path.
  EXPECT_NE(dom.find("value=\"/&lt;img src=x onerror=alert(1)&gt;/报告/\""), std::string::npos)
      << Between(dom, "<form", "</form>");

  const std::string table = Between(dom, "<tbody>", "</tbody>");
  const std::string cdn = emulator.Endpoint() + "/" + markupURL + "%2F" + reportURL + "%2F";
  const std::vector<Link> wantLinks = {
      {"/" + markupURL + "/", "返回上级"},
      {"/" + markupURL + "/" + reportURL + "/%E5%AD%90%E7%9B%AE%E5%BD%95%20%3Cb%3E/",
       "子目录 &lt;b&gt;/"},
      {cdn + "%22q%22%20&amp;%20%27a%27.txt", "\"q\" &amp; 'a'.txt"},
      {cdn + "%3Cscript%3Ealert%282%29", "&lt;script&gt;alert(2)"},
      {cdn + "%E6%96%87%E6%A1%A3.pdf", "文档.pdf"},
  };
  EXPECT_EQ(Links(table), wantLinks);
  EXPECT_EQ(Count(table, "target=\"_blank\" rel=\"noopener\""), 3u);

  const std::vector<std::vector<std::string>> wantRows = {
      {"返回上级", "目录", "—", "—"},
      {"子目录 &lt;b&gt;/", "目录", "—", "—"},
      {"\"q\" &amp; 'a'.txt", "文件", "2.0 KB", "not a time"},
      {"&lt;script&gt;alert(2)", "文件", "3 B", formatTime("2024-03-05T01:07:02.000Z")},
      {"文档.pdf", "文件", "1.0 MB", "not a time"},
  };
  EXPECT_EQ(RowTexts(dom), wantRows);
}

// Chromium, which sends "Accept-Encoding: gzip, deflate, br", builds the same document from the
// compressed page as from the plain bytes; a second load from the same profile revalidates.
TEST(DirectoryPageBrowserTest, CompressedPageBuildsThePlainDomAndRevalidates) {
  if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << kChromium << " is not installed";
  tarnwick::testing::CosEmulator emulator({
      {"d/<img src=x onerror=alert(1)>.txt", 3},
      {"d/\"q\" & 'a'.txt", 2048, "not a time"},
      {"d/报告 2023.pdf", 1048576},
      {"d/子目录 <b>/x", 1},
  });
  tarnwick::testing::TarnwickServer server(emulator);
  ASSERT_TRUE(server.WaitReady()) << server.Output();

  tarnwick::testing::TempDir temp;
  const std::string plainFile = (temp.path() / "plain.html").string();
  temp.WriteFile("plain.html", server.Get("/d/").body);
  auto dump = [&](const std::string& url, const std::string& netLog) {
    return DumpDom(temp, url, netLog);
  };

  auto plain = dump("file://" + plainFile, "");
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  const std::string first_log = (temp.path() / "first.json").string();
  auto first = dump(server.URL("/d/"), first_log);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, plain.out);
  EXPECT_NE(first.out.find("报告 2023.pdf"), std::string::npos) << first.out;
  const std::string firstLog = temp.ReadFile("first.json");
  EXPECT_NE(firstLog.find("Content-Encoding: br"), std::string::npos) << "not sent compressed";

  const std::string second_log = (temp.path() / "second.json").string();
  auto second = dump(server.URL("/d/"), second_log);
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, plain.out);
  const std::string secondLog = temp.ReadFile("second.json");
  EXPECT_NE(secondLog.find("If-None-Match: W/"), std::string::npos) << "no revalidation sent";
  EXPECT_NE(secondLog.find("HTTP/1.1 304 Not Modified"), std::string::npos) << "no 304 received";
}

// A search whose text is markup: the results page echoes it only as the field's value, so the
// browser builds no element from it; the rows are the matching names, the heading their number.
// The server answers the same search as JSON and caches it per tree like any page.
TEST(DirectoryPageBrowserTest, SearchEchoesItsTextWithoutInjectingElements) {
  if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << kChromium << " is not installed";
  tarnwick::testing::CosEmulator emulator({
      {"d/\"><img src=x onerror=alert(1)>.txt", 3},
      {"d/Report <b>2023.pdf", 2048},
      {"d/报告/\"><SCRIPT>x.txt", 1},
      {"other/\"><img.txt", 1},
  });
  tarnwick::testing::TarnwickServer server(emulator);
  ASSERT_TRUE(server.WaitReady()) << server.Output();

  // q = "><img src=x onerror=alert(9)><script>  (percent-encoded in the link)
  const std::string query = "%22%3E%3Cimg%20src%3Dx%20onerror%3Dalert(9)%3E%3Cscript%3E";
  tarnwick::testing::TempDir temp;
  auto result = DumpDom(temp, server.URL("/d/?q=" + query));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string& dom = result.out;
  ASSERT_NE(dom.find("</html>"), std::string::npos) << dom << result.err;
  ExpectNoElementsFromText(dom);
  EXPECT_NE(dom.find("value=\"&quot;&gt;&lt;img src=x onerror=alert(9)&gt;&lt;script&gt;\""),
            std::string::npos)
      << Between(dom, "<form class=\"search\"", "</form>");
  EXPECT_NE(dom.find("找到 0 个结果"), std::string::npos);

  // A text found in two names below /d/ (not in other/): rows by path, file links as on the page.
  auto found = DumpDom(temp, server.URL("/d/?q=%22%3E%3C"));
  ASSERT_EQ(found.exit_code, 0) << found.err;
  EXPECT_NE(found.out.find("找到 2 个结果"), std::string::npos) << found.out;
  const std::vector<std::vector<std::string>> wantRows = {
      {"\"&gt;&lt;img src=x onerror=alert(1)&gt;.txt", "文件", "3 B",
       formatTime("2024-03-05T01:07:02.000Z")},
      {"报告/\"&gt;&lt;SCRIPT&gt;x.txt", "文件", "1 B", formatTime("2024-03-05T01:07:02.000Z")},
  };
  EXPECT_EQ(RowTexts(found.out), wantRows);
  EXPECT_EQ(Count(found.out, "<img"), 0u);

  auto json = server.Get("/d/?q=%22%3E%3C&format=json");
  EXPECT_EQ(json.status, 200);
  EXPECT_NE(json.body.find("{\"query\": \"\\\"><\", \"path\": \"/d/\", \"total\": 2, \"page\": 1, "
                           "\"per_page\": 500, \"results\": ["),
            std::string::npos)
      << json.body;
  EXPECT_NE(json.body.find("\"path\": \"/d/报告/\\\"><SCRIPT>x.txt\""), std::string::npos)
      << json.body;

  // The listing sorted by size, largest first, one page: the folder, then the files by size.
  auto sorted = server.Get("/d/?sort=size&order=desc&page=1&per_page=50&format=json");
  EXPECT_EQ(sorted.status, 200);
  const size_t total = sorted.body.find("\"total\": 3, \"page\": 1, \"per_page\": 50");
  const size_t dir = sorted.body.find("\"name\": \"报告\"");
  const size_t big = sorted.body.find("\"name\": \"Report <b>2023.pdf\"");
  const size_t small = sorted.body.find("\"name\": \"\\\"><img src=x onerror=alert(1)>.txt\"");
  EXPECT_NE(total, std::string::npos) << sorted.body;
  EXPECT_NE(small, std::string::npos) << sorted.body;
  EXPECT_TRUE(total < dir && dir < big && big < small) << sorted.body;
}

// DNS rebinding as a browser meets it: a name of another site resolves to 127.0.0.1, so the
// browser sends that name as Host. The server answers 421 and the document holds no listing.
TEST(DirectoryPageBrowserTest, RebindingNameGetsNoListing) {
  if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << kChromium << " is not installed";
  tarnwick::testing::CosEmulator emulator({{"d/报告.pdf", 3}, {"d/secret/x.txt", 1}});
  tarnwick::testing::TarnwickServer server(emulator);
  ASSERT_TRUE(server.WaitReady()) << server.Output();

  tarnwick::testing::TempDir temp;
  const std::string netLog = (temp.path() / "rebind.json").string();
  auto result = DumpDom(temp, fmt::format("http://rebind.example:{}/d/", server.Port()), netLog,
                        {"--host-resolver-rules=MAP rebind.example 127.0.0.1"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const std::string& dom = result.out;
  EXPECT_NE(dom.find("421 主机名未被允许"), std::string::npos) << dom;
  for (const char* listed : {"报告.pdf", "secret", "<table"}) {
    EXPECT_EQ(dom.find(listed), std::string::npos) << listed << " in " << dom;
  }
  EXPECT_NE(temp.ReadFile("rebind.json").find("HTTP/1.1 421 Misdirected Request"),
            std::string::npos);
}

// Behind [access] the browser is challenged: without credentials it gets 401 and no listing (a
// headless browser asks nobody for a password); with them in the URL it answers the challenge and
// builds the folder's page with the rows the user may see (a folder hidden from them is absent).
TEST(DirectoryPageBrowserTest, PageBehindBasicCredentialsRenders) {
  if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << kChromium << " is not installed";
  tarnwick::testing::CosEmulator emulator(
      {{"d/报告.pdf", 2048}, {"d/照片/a.jpg", 1}, {"d/secret/x.txt", 1}});
  tarnwick::testing::TempDir users;
  users.WriteFile("users", tarnwick::testing::HtpasswdLine("alice", "pw") +
                               tarnwick::testing::HtpasswdLine("bob", "pw"));
  tarnwick::testing::TarnwickServer server(
      emulator, "127.0.0.1:{}", tarnwick::testing::FreePort(),
      fmt::format("\n[access]\n  users_file = \"{}\"\n\n[[access.rule]]\n"
                  "  path = \"/d/secret/\"\n  users = [\"bob\"]\n",
                  (users.path() / "users").string()));
  ASSERT_TRUE(server.WaitReady()) << server.Output();

  tarnwick::testing::TempDir temp;
  const std::string netLog = (temp.path() / "refused.json").string();
  auto refused = DumpDom(temp, server.URL("/d/"), netLog);
  ASSERT_EQ(refused.exit_code, 0) << refused.err;
  for (const char* listed : {"报告.pdf", "照片", "<table"}) {
    EXPECT_EQ(refused.out.find(listed), std::string::npos) << listed << " in " << refused.out;
  }
  EXPECT_NE(temp.ReadFile("refused.json").find("HTTP/1.1 401 Unauthorized"), std::string::npos);

  auto signedIn = DumpDom(temp, fmt::format("http://alice:pw@127.0.0.1:{}/d/", server.Port()));
  ASSERT_EQ(signedIn.exit_code, 0) << signedIn.err;
  const std::string& dom = signedIn.out;
  ASSERT_NE(dom.find("</html>"), std::string::npos) << dom << signedIn.err;
  EXPECT_EQ(Between(dom, "<title>", "</title>"), "d");
  const std::vector<std::vector<std::string>> wantRows = {
      {"返回上级", "目录", "—", "—"},
      {"照片/", "目录", "—", "—"},
      {"报告.pdf", "文件", "2.0 KB", formatTime("2024-03-05T01:07:02.000Z")},
  };
  EXPECT_EQ(RowTexts(dom), wantRows);
  EXPECT_EQ(dom.find("secret"), std::string::npos) << dom;
}

// At a phone's width (390 px) the table of a folder with long names, and of a search through it,
// stays inside the window: the type column steps back, names wrap, each time takes two lines
// (date, then time of day). At a desktop's width (1280 px) every column is shown and each time
// keeps to one line.
TEST(DirectoryPageBrowserTest, TableFitsAPhoneWidthAndShowsEveryColumnOnADesktop) {
  if (::access(kChromium, X_OK) != 0) GTEST_SKIP() << kChromium << " is not installed";
  tarnwick::testing::CosEmulator emulator({
      {"archive/2024年第一季度华南区域销售数据汇总与分析报告（终稿，已审阅）.xlsx", 3481600,
       "2024-04-02T08:15:42.000Z"},
      {"archive/IMG_20240312_183045_HDR_panorama_West_Lake_sunset_final_edit_v2.jpg", 8912896,
       "2024-03-12T10:30:45.000Z"},
      {"archive/Quarterly Business Review - Operations and Infrastructure Planning (draft).pdf",
       1288490188, "2024-01-15T02:07:33.000Z"},
      {"archive/项目归档 Project Archive 2019–2024（请勿修改）/2024-backup-manifest.json", 1048000,
       "2023-12-30T16:00:00.000Z"},
      {"archive/会议纪要 2024-03-18.md", 1047552, "2024-03-18T07:40:11.000Z"},
  });
  tarnwick::testing::TarnwickServer server(emulator);
  ASSERT_TRUE(server.WaitReady()) << server.Output();

  tarnwick::testing::TempDir temp;
  for (const std::string path : {"/archive/", "/archive/?q=2024"}) {
    SCOPED_TRACE(path);
    const auto page = server.Get(path);
    ASSERT_EQ(page.status, 200);

    const TableLayout phone = LayOutTable(temp, page.body, 390);
    EXPECT_EQ(phone.width, "390");
    EXPECT_EQ(phone.shown, "名称,大小,最后修改");
    EXPECT_EQ(phone.timeLines, "2");
    EXPECT_EQ(phone.past, "");

    const TableLayout desktop = LayOutTable(temp, page.body, 1280);
    EXPECT_EQ(desktop.width, "1280");
    EXPECT_EQ(desktop.shown, "名称,类型,大小,最后修改");
    EXPECT_EQ(desktop.timeLines, "1");
    EXPECT_EQ(desktop.past, "");
  }
}

}  // namespace
}  // namespace tarnwick::site
