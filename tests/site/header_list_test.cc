/*
 * Checks that HeaderList finds headers whatever the case of their names, keeps repeated ones in
 * the order they were added, and can be copied independently.
 */
#include "site/header_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::site {
namespace {

TEST(HeaderListTest, LooksUpByNameInAnyCase) {
  HeaderList headers;
  headers.Add("Host", "127.0.0.1:8888");
  headers.Add("accept-encoding", "gzip, br");
  headers.Add("X-Note", "first");
  // An empty value is still an entry: it counts towards Count and size, and FindAll returns it
  // between first and third.
  headers.Add("x-note", "");
  headers.Add("X-NOTE", "third");
  const struct {
    const char* name;
    std::optional<std::string_view> first;
    std::vector<std::string_view> all;
  } cases[] = {
      {"host", "127.0.0.1:8888", {"127.0.0.1:8888"}},
      {"Accept-Encoding", "gzip, br", {"gzip, br"}},
      {"X-Note", "first", {"first", "", "third"}},
      {"X-Not", std::nullopt, {}},
      {"", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(headers.Find(c.name), c.first);
    EXPECT_EQ(headers.FindAll(c.name), c.all);
    EXPECT_EQ(headers.Count(c.name), c.all.size());
  }
  EXPECT_EQ(headers.size(), 5u);
}

TEST(HeaderListTest, ACopyStandsAlone) {
  // The optional lets the test destroy the original before it reads the copy, so a copy still
  // pointing into the original's storage would be caught.
  std::optional<HeaderList> original(std::in_place);
  original->Add("Authorization", "Basic YWxpY2U6cHc=");
  const HeaderList copy = *original;
  original.reset();
  EXPECT_EQ(copy.Find("authorization"), "Basic YWxpY2U6cHc=");
}

}  // namespace
}  // namespace tarnwick::site
