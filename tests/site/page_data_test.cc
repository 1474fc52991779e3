#include "site/page_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "core/indexer.h"

namespace tarnwick::site {
namespace {

using Segments = std::vector<std::string>;

TEST(PageDataTest, BuildPathURLEscapesEachSegment) {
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
    EXPECT_EQ(buildPathURL(c.segments), c.want) << ::testing::PrintToString(c.segments);
  }
}

TEST(PageDataTest, BreadcrumbsAndTitle) {
  const struct {
    Segments segments;
    std::vector<breadcrumb> crumbs;
    std::string title;
  } cases[] = {
      {{}, {{"根目录", "/"}}, "根目录"},
      {{"x", "y"}, {{"根目录", "/"}, {"x", "/x/"}, {"y", "/x/y/"}}, "y"},
      {{"报告", "a b"},
       {{"根目录", "/"}, {"报告", "/%E6%8A%A5%E5%91%8A/"}, {"a b", "/%E6%8A%A5%E5%91%8A/a%20b/"}},
       "a b"},
  };
  for (const auto& c : cases) {
    const auto name = ::testing::PrintToString(c.segments);
    auto crumbs = buildBreadcrumbs(c.segments);
    ASSERT_EQ(crumbs.size(), c.crumbs.size()) << name;
    for (size_t i = 0; i < crumbs.size(); ++i) {
      EXPECT_EQ(crumbs[i].Name, c.crumbs[i].Name) << name << " #" << i;
      EXPECT_EQ(crumbs[i].URL, c.crumbs[i].URL) << name << " #" << i;
    }
    EXPECT_EQ(buildTitle(c.segments), c.title) << name;
  }
}

TEST(PageDataTest, EnsureTrailingSlash) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", "/"}, {"/", "/"}, {"/x/y", "/x/y/"}, {"/x/y/", "/x/y/"}, {"/a b/报告", "/a b/报告/"},
  };
  for (const auto& c : cases) EXPECT_EQ(ensureTrailingSlash(c.in), c.want) << c.in;
}

// Runs each test in a zone eight hours ahead of UTC, restoring the process's zone afterwards.
class FormatTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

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
    TimeBuffer buf;
    EXPECT_EQ(formatTimeInto(c.in, buf), c.want) << c.in;
  }
}

TEST_F(FormatTimeTest, LeavesOtherTextUnchanged) {
  const std::string cases[] = {
      "",
      "garbage",
      "Tue, 05 Mar 2024 01:07:02 GMT",
      "2024-03-05 01:07:02",             // no "T"
      "2024-03-05T01:07:02",             // no zone
      "2024-03-05T01:07Z",               // no seconds
      "2024-03-05T01:07:02.Z",           // empty fraction
      "2024-03-05T01:07:02Zjunk",        // trailing text
      "2024-03-05T01:07:02+0800",        // offset without colon
      "2024-03-05T01:07:02+24:00",       // offset out of range
      "2024-13-01T00:00:00Z",            // month out of range
      "2023-02-29T00:00:00Z",            // not a leap year
      "2024-04-31T00:00:00Z",            // no such day
      "2024-03-05T24:00:00Z",            // hour out of range
      "2024-03-05T01:60:00Z",            // minute out of range
      "2024-3-5T01:07:02Z",              // not zero-padded
      "２０２４-03-05T01:07:02Z",        // full-width digits
      "2024-03-05T01:07:02.000Z\n",      // trailing line break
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

TEST_F(FormatTimeTest, ListEntriesGivesSortedRowsReadyForDisplay) {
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
  auto x = tree->Root().FindDirectory("x");
  ASSERT_TRUE(x.has_value());
  config::Config cfg;
  cfg.Bucket = "files-1250000000";
  cfg.Region = "ap-guangzhou";
  cfg.CustomDomain = "https://cdn.example.com/";

  const Segments base = {"x"};
  entryLists lists = listEntries(base, *x, cfg);
  const std::vector<dirEntry> wantDirs = {
      {"A", "/x/A/"}, {"a", "/x/a/"}, {"a b", "/x/a%20b/"}, {"b", "/x/b/"}};
  const std::vector<fileEntry> wantFiles = {
      {"B.txt", "https://cdn.example.com/pre%2Fx%2FB.txt", "5 B", "2024-03-05 09:07:02"},
      {"notes..old.txt", "#invalid-path", "1.0 KB", "2024-03-05 09:07:02"},
      {"z.txt", "https://cdn.example.com/pre%2Fx%2Fz.txt", "1.2 KB", "not a time"},
      {"文档.pdf", "https://cdn.example.com/pre%2Fx%2F%E6%96%87%E6%A1%A3.pdf", "1.0 MB",
       "2024-03-05 09:07:02"},
  };
  ASSERT_EQ(lists.Directories.size(), wantDirs.size());
  for (size_t i = 0; i < wantDirs.size(); ++i) {
    EXPECT_EQ(lists.Directories[i].Name, wantDirs[i].Name) << "dir #" << i;
    EXPECT_EQ(lists.Directories[i].URL, wantDirs[i].URL) << "dir #" << i;
  }
  ASSERT_EQ(lists.Files.size(), wantFiles.size());
  for (size_t i = 0; i < wantFiles.size(); ++i) {
    EXPECT_EQ(lists.Files[i], wantFiles[i]) << "file #" << i << " " << wantFiles[i].Name;
  }

  // Without a custom domain the links go to the bucket's default endpoint.
  cfg.CustomDomain.clear();
  lists = listEntries(base, *x, cfg);
  ASSERT_FALSE(lists.Files.empty());
  EXPECT_EQ(lists.Files[0].URL,
            "https://files-1250000000.cos.ap-guangzhou.myqcloud.com/pre%2Fx%2FB.txt");
}

}  // namespace
}  // namespace tarnwick::site
