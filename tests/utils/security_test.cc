/*
 * Covers which object keys are accepted, how a key is escaped into a single URL segment, and how
 * GetFileURL combines the two. An accepted key is escaped and put after a base address; a refused
 * one gives a fixed marker instead of a URL, plus one logged warning.
 */
#include "utils/security.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "support/fd_capture.h"

namespace tarnwick::utils {
namespace {

using testing::FdCapture;

TEST(IsValidKeyTest, Table) {
  struct Case {
    std::string key;
    bool want;
  };
  // Two dots in a row refuse a key even inside a name, as in "notes..old.txt", while single dots
  // pass. Bytes of 128 and up pass without a check that they form valid UTF-8. The NUL row needs
  // its length of 8, or the key would end at "nul".
  const Case cases[] = {
      {"", false},
      {"../etc/passwd", false},
      {"a/../b", false},
      {"notes..old.txt", false},
      {"/abs/path.txt", false},
      {"dir\\file.txt", false},
      {"tab\there", false},
      {"line\nbreak", false},
      {"carriage\rreturn", false},
      {std::string("nul\0byte", 8), false},
      {"del\x7f", false},
      {"\xC0\x80overlong-nul", true},  // invalid UTF-8, not a control character
      {"photos/2023/a b.jpg", true},
      {"dir/", true},
      {"文档/报告.pdf", true},
      {"bad\xff\xfeutf8", true},
      {"\xC2\x85next-line", true},  // U+0085 is 128 or more
      {".hidden/file", true},
      {"a.b.c", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidKey(c.key), c.want) << "key '" << c.key << "'";
  }
}

TEST(EscapePathSegmentTest, Table) {
  struct Case {
    std::string segment;
    std::string want;
  };
  // The slash is escaped too, so a whole key becomes one segment and its directories no longer
  // show as URL path levels.
  const Case cases[] = {
      {"photos/2023/a b.jpg", "photos%2F2023%2Fa%20b.jpg"},
      {"文档", "%E6%96%87%E6%A1%A3"},
      {"$&+:=@~-._", "$&+:=@~-._"},
      {";,?#%!()*'", "%3B%2C%3F%23%25%21%28%29%2A%27"},
      {"AZaz09", "AZaz09"},
      {"\"<>[]^`{|}", "%22%3C%3E%5B%5D%5E%60%7B%7C%7D"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapePathSegment(c.segment), c.want) << "segment '" << c.segment << "'";
    // Starting from "x" shows that the appending form keeps what the string already holds.
    std::string appended = "x";
    AppendEscapedPathSegment(appended, c.segment);
    EXPECT_EQ(appended, "x" + c.want) << "segment '" << c.segment << "'";
  }
}

TEST(GetFileURLTest, Table) {
  struct Case {
    const char* key;
    const char* custom_domain;
    const char* endpoint;
    const char* want;
  };
  // A custom domain wins over an endpoint, and an endpoint over the bucket's default address. One
  // trailing slash is dropped from the base before "/" and the key are added, so a domain ending
  // in two slashes still has two before "a.txt".
  const Case cases[] = {
      {"a.txt", "", "", "https://files-1250000000.cos.ap-guangzhou.myqcloud.com/a.txt"},
      {"photos/2023/a b.jpg", "", "",
       "https://files-1250000000.cos.ap-guangzhou.myqcloud.com/photos%2F2023%2Fa%20b.jpg"},
      {"a.txt", "https://cdn.example.com", "", "https://cdn.example.com/a.txt"},
      {"a.txt", "https://cdn.example.com/", "", "https://cdn.example.com/a.txt"},
      {"a.txt", "https://cdn.example.com//", "", "https://cdn.example.com//a.txt"},
      {"a.txt", "cdn.example.com", "", "cdn.example.com/a.txt"},  // no scheme is added
      {"文档/x", "https://cdn.example.com", "", "https://cdn.example.com/%E6%96%87%E6%A1%A3%2Fx"},
      {"a.txt", "", "http://127.0.0.1:9000/", "http://127.0.0.1:9000/a.txt"},
      {"a.txt", "https://cdn.example.com", "http://127.0.0.1:9000",
       "https://cdn.example.com/a.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetFileURL(c.key, "files-1250000000", "ap-guangzhou", c.custom_domain, c.endpoint),
              c.want)
        << "key '" << c.key << "' domain '" << c.custom_domain << "' endpoint '" << c.endpoint
        << "'";
  }
  EXPECT_EQ(DefaultBucketEndpoint("b-1", "ap-shanghai"),
            "https://b-1.cos.ap-shanghai.myqcloud.com");
}

TEST(GetFileURLTest, RejectedKeyWarnsOnceAndGivesInvalidPath) {
  // The plain logger writes to standard error before start-up and to standard output after it.
  FdCapture out(STDOUT_FILENO);
  FdCapture err(STDERR_FILENO);
  std::string url = GetFileURL("../notes.txt", "b", "r", "https://cdn.example.com");
  // Joining the streams makes the check independent of which one the logger chose. regex_match
  // must cover the whole text, so a second warning or any other output fails the test.
  std::string written = err.Release() + out.Release();
  EXPECT_EQ(url, "#invalid-path");
  std::regex want(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d 警告: 检测到可疑的文件路径: \.\./notes\.txt\n)");
  EXPECT_TRUE(std::regex_match(written, want)) << written;
}

}  // namespace
}  // namespace tarnwick::utils
