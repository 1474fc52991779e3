/*
 * Checks the pieces a directory page is put together from: escaped folder links, breadcrumbs,
 * local times and the rows of a listing. The path, slash and time helpers are called directly with
 * tables of inputs, while breadcrumbs and rows are read from small trees built out of object keys.
 * Times depend on the zone of the process, so their tests share a fixture that sets it.
 */
#include "site/page_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/index/indexer.h"
#include "site/page.h"
#include "site/rows.h"
#include "support/scoped_time_zone.h"

namespace tarnwick::site {
namespace {

using Segments = std::vector<std::string>;

// The slash between segments is added by the function, and a slash also closes the path. "&" and
// "=" may stand in a path, but "?", "#" and "%" would change how the link is read and are escaped.
// Names outside ASCII are escaped byte by byte, so the two characters of 报告 give six escapes.
TEST(PageDataTest, PathURLEscapesEachSegment) {
  const struct {
    Segments segments;
    std::string want;
  } cases[] = {
      {{}, "/"},
      {{"docs"}, "/docs/"},
      {{"a b"}, "/a%20b/"},
      {{"报告"}, "/%E6%8A%A5%E5%91%8A/"},
      {{"x", "y"}, "/x/y/"},
      {{"a&b=c", "d?e#f"}, "/a&b=c/d%3Fe%23f/"},
      {{"50%", "it's"}, "/50%25/it%27s/"},
      {{"<img>"}, "/%3Cimg%3E/"},
  };
  for (const auto& c : cases) {
    std::string url;
    // The function appends to the string it is given, so each case starts with an empty one.
    appendPathURL(url, c.segments);
    EXPECT_EQ(url, c.want) << ::testing::PrintToString(c.segments);
  }
}

TEST(PageDataTest, BreadcrumbsAndTitleOfThePage) {
  auto tree = core::BuildTree({{"报告/a b/x.txt", 1, "2024-03-05T01:07:02.000Z"}}, "");
  const config::Config cfg;
  const struct {
    Segments segments;
    std::vector<std::string> crumbs;  // each breadcrumb's link and name, in order
    std::string title;
  } cases[] = {
      {{}, {"<a href=\"/\"><bdi>根目录</bdi></a>"}, "根目录"},
      {{"报告", "a b"},
       {"<a href=\"/\"><bdi>根目录</bdi></a>",
        "<a href=\"/%E6%8A%A5%E5%91%8A/\"><bdi>报告</bdi></a>",
        "<a href=\"/%E6%8A%A5%E5%91%8A/a%20b/\"><bdi>a b</bdi></a>"},
       "a b"},
  };
  for (const auto& c : cases) {
    const auto name = ::testing::PrintToString(c.segments);
    std::optional<core::IndexNode> node = tree->Root();
    // Goes down one folder for each segment, since the renderer takes the folder's node as well as
    // its path.
    for (const std::string& segment : c.segments) node = node->FindDirectory(segment);
    ASSERT_TRUE(node.has_value()) << name;
    const std::string page = RenderDirectoryPage(c.segments, "/", *node, cfg);
    const size_t start = page.find("<nav class=\"breadcrumb\">");
    const size_t end = page.find("</nav>", start);
    // Covers a missing opening tag too: start is then npos, and a search from there finds nothing.
    ASSERT_NE(end, std::string::npos) << name;
    std::string expected;
    for (const std::string& crumb : c.crumbs) {
      // Separators stand between the links only, with none before the first or after the last.
      if (!expected.empty()) expected += "<span class=\"sep\">›</span>";
      expected += crumb;
    }
    // 24 is the length of the opening nav tag, so the comparison covers exactly what lies between
    // the tags.
    EXPECT_EQ(page.substr(start + 24, end - start - 24), expected) << name;
    EXPECT_NE(page.find("<title>" + c.title), std::string::npos) << name;
  }
}

// Works on plain text: a path that ends in a slash stays as it is, and nothing is escaped.
TEST(PageDataTest, EnsureTrailingSlash) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", "/"}, {"/", "/"}, {"/x/y", "/x/y/"}, {"/x/y/", "/x/y/"}, {"/a b/报告", "/a b/报告/"},
  };
  for (const auto& c : cases) EXPECT_EQ(ensureTrailingSlash(c.in), c.want) << c.in;
}

// Runs each test in a zone eight hours ahead of UTC.
class FormatTimeTest : public ::testing::Test {
 private:
  // A fixture object is made for each test, so the zone is set before the test body runs and the
  // member is destroyed after it. Shanghai has no daylight saving time today, which keeps the
  // distance to UTC at eight hours for the dates used.
  tarnwick::testing::ScopedTimeZone zone_{"Asia/Shanghai"};
};

// The offset is taken off first and the local zone applied after. 06:37:02+05:30 is 01:07:02 in
// UTC and so 09:07:02 here. Fractions of a second are cut, not rounded.
TEST_F(FormatTimeTest, ConvertsRFC3339ToLocalTime) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"2024-03-05T01:07:02.000Z", "2024-03-05 09:07:02"},
      {"2024-03-05T01:07:02Z", "2024-03-05 09:07:02"},
      {"2024-03-05T01:07:02.123456789Z", "2024-03-05 09:07:02"},
      {"2024-03-05T09:07:02+08:00", "2024-03-05 09:07:02"},
      {"2024-03-04T20:07:02-05:00", "2024-03-05 09:07:02"},
      {"2024-03-05T06:37:02+05:30", "2024-03-05 09:07:02"},
      {"2024-12-31T20:30:00Z", "2025-01-01 04:30:00"},  // crosses the year
      {"2024-02-29T00:00:00Z", "2024-02-29 08:00:00"},  // leap day
      {"1970-01-01T00:00:00Z", "1970-01-01 08:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatTime(c.in), c.want) << c.in;
    // Both variants have to agree. A new buffer for each case keeps one result from passing for
    // the next.
    TimeBuffer buf;
    EXPECT_EQ(formatTimeInto(c.in, buf), c.want) << c.in;
  }
}

// Text that isn't a full timestamp with seconds and a zone comes back byte for byte, so an odd
// value is shown as it was received and not as a wrong date.
TEST_F(FormatTimeTest, LeavesOtherTextUnchanged) {
  const std::string cases[] = {
      "",
      "garbage",
      "Tue, 05 Mar 2024 01:07:02 GMT",
      "2024-03-05 01:07:02",         // no "T"
      "2024-03-05T01:07:02",         // no zone
      "2024-03-05T01:07Z",           // no seconds
      "2024-03-05T01:07:02.Z",       // empty fraction
      "2024-03-05T01:07:02Zjunk",    // trailing text
      "2024-03-05T01:07:02+0800",    // offset without colon
      "2024-03-05T01:07:02+24:00",   // offset out of range
      "2024-13-01T00:00:00Z",        // month out of range
      "2023-02-29T00:00:00Z",        // not a leap year
      "2024-04-31T00:00:00Z",        // no such day
      "2024-03-05T24:00:00Z",        // hour out of range
      "2024-03-05T01:60:00Z",        // minute out of range
      "2024-3-5T01:07:02Z",          // not zero-padded
      "２０２４-03-05T01:07:02Z",    // full-width digits
      "2024-03-05T01:07:02.000Z\n",  // trailing line break
  };
  for (const auto& in : cases) {
    EXPECT_EQ(formatTime(in), in) << ::testing::PrintToString(in);
    TimeBuffer buf;
    EXPECT_EQ(formatTimeInto(in, buf), in) << ::testing::PrintToString(in);
  }
}

core::FileInfo File(std::string key, int64_t size = 0,
                    std::string modified = "2024-03-05T01:07:02.000Z") {
  return core::FileInfo{std::move(key), size, std::move(modified)};
}

TEST(RowViewTest, ListingRowsInOrderWithTheirLinks) {
  // The files are given out of order on purpose, so the order of the rows has to come from the
  // listing.
  auto tree = core::BuildTree(
      {
          File("pre/x/b/1.txt"),
          File("pre/x/z.txt", 1280, "not a time"),
          File("pre/x/A/2.txt"),
          File("pre/x/文档.pdf", 1048576),
          File("pre/x/a b/3.txt"),
          File("pre/x/B.txt", 5),
          File("pre/x/a/4.txt"),
          File("pre/x/notes..old.txt", 1024),
      },
      "pre/");
  // "pre/" is the prefix of the tree and doesn't appear as a folder. The links to files still need
  // the full object key and so contain it.
  auto x = tree->Root().FindDirectory("x");
  ASSERT_TRUE(x.has_value());
  config::Config cfg;
  cfg.Bucket = "files-1250000000";
  cfg.Region = "ap-guangzhou";
  cfg.CustomDomain = "https://cdn.example.com/";

  // Holds copies, because the rows are compared only after the walk has ended.
  struct Seen {
    bool directory;
    std::string name, url;
    int64_t size;
    std::string modified;
  };
  // Reads cfg by reference and makes a new LinkContext on every call, so a change to cfg shows in
  // the next walk.
  auto walk = [&](const DirectoryView& view) {
    std::vector<Seen> seen;
    ForEachListingRow(*x, SliceRows(*x, view), "/x/", LinkContext(cfg), nullptr,
                      [&](const Row& row) {
                        seen.push_back({row.directory, std::string(row.text), row.url,
                                        row.file.Size, row.file.LastModified});
                      });
    return seen;
  };
  // Folders come before files, and each group is sorted by bytes, which puts "A" before "a" and
  // 文档.pdf last. Slashes inside an object key are escaped as %2F, and the slash that ends the
  // custom domain isn't doubled. A key with ".." gets "#invalid-path" but keeps its row.
  const std::vector<Seen> want = {
      {true, "A", "/x/A/", 0, ""},
      {true, "a", "/x/a/", 0, ""},
      {true, "a b", "/x/a%20b/", 0, ""},
      {true, "b", "/x/b/", 0, ""},
      {false, "B.txt", "https://cdn.example.com/pre%2Fx%2FB.txt", 5, "2024-03-05T01:07:02.000Z"},
      {false, "notes..old.txt", "#invalid-path", 1024, "2024-03-05T01:07:02.000Z"},
      {false, "z.txt", "https://cdn.example.com/pre%2Fx%2Fz.txt", 1280, "not a time"},
      {false, "文档.pdf", "https://cdn.example.com/pre%2Fx%2F%E6%96%87%E6%A1%A3.pdf", 1048576,
       "2024-03-05T01:07:02.000Z"},
  };
  const std::vector<Seen> got = walk({});
  // Has to stop the test on a mismatch, since the loop indexes both lists.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(got[i].directory, want[i].directory);
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].url, want[i].url);
    // Size and time are compared for files only, so the 0 and the empty text given for folders
    // above carry no meaning.
    if (!want[i].directory) {
      EXPECT_EQ(got[i].size, want[i].size);
      EXPECT_EQ(got[i].modified, want[i].modified);
    }
  }

  // Without a custom domain the links go to the bucket's default endpoint.
  cfg.CustomDomain.clear();
  // Row 4 is B.txt, the first file after the four folders.
  EXPECT_EQ(walk({})[4].url,
            "https://files-1250000000.cos.ap-guangzhou.myqcloud.com/pre%2Fx%2FB.txt");
}

}  // namespace
}  // namespace tarnwick::site
