#include "core/index/text_arena.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::core {
namespace {

TEST(TextArenaTest, CopiesStayWhereTheyAreWhileTheBlocksLive) {
  TextArena arena;
  std::vector<std::pair<const char*, std::string>> copies;
  size_t total = 0;
  // Some 4 MiB of text over several blocks, one text larger than a block among them.
  for (int i = 0; i < 60'000; ++i) {
    std::string text = "name-" + std::to_string(i) + std::string(i % 97, 'x');
    if (i == 30'000) text.assign(3 << 19, 'y');
    total += text.size();
    copies.emplace_back(arena.Copy(text), std::move(text));
  }
  const char* long_name = arena.CopyWithLength(std::string(70'000, 'z'));
  const char* short_name = arena.CopyWithLength("abc");
  EXPECT_NE(arena.Copy(""), nullptr);

  const TextArena::Blocks held = arena.Release();
  for (const auto& [copy, text] : copies) ASSERT_EQ(std::string_view(copy, text.size()), text);
  EXPECT_EQ(TextArena::LengthBefore(long_name), 70'000u);
  EXPECT_EQ(std::string_view(long_name, 70'000), std::string(70'000, 'z'));
  EXPECT_EQ(TextArena::LengthBefore(short_name), 3u);
  EXPECT_EQ(std::string_view(short_name, 3), "abc");
  // Whole blocks are counted: the text, plus what was left at the ends of blocks.
  EXPECT_GE(held.MemoryBytes(), total + 70'007);
  EXPECT_LT(held.MemoryBytes(), total + (size_t{3} << 20));

  // The arena starts afresh; what it handed over is not touched.
  const char* after = arena.Copy("after");
  const TextArena::Blocks next = arena.Release();
  EXPECT_EQ(std::string_view(after, 5), "after");
  EXPECT_GE(next.MemoryBytes(), size_t{1} << 20);
  EXPECT_LT(next.MemoryBytes(), held.MemoryBytes());
  EXPECT_EQ(std::string_view(copies.front().first, copies.front().second.size()), "name-0");
}

}  // namespace
}  // namespace tarnwick::core
