#include "core/index/name_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwick::core {
namespace {

// Entries as the tree builder keeps them: the table holds values, the caller the keys.
struct Entry {
  uint32_t parent;
  std::string name;
};

TEST(NameTableTest, FindsWhatWasInsertedThroughGrowth) {
  NameTable table(16);
  std::vector<Entry> entries;
  auto find = [&](uint32_t parent, const std::string& name) {
    return table.Find(parent, name, [&](uint32_t value) {
      return entries[value].parent == parent && entries[value].name == name;
    });
  };
  // The same names under many parents, and many names under one: 20,000 entries from 16 slots.
  for (uint32_t parent = 0; parent < 200; ++parent) {
    for (int n = 0; n < 100; ++n) {
      const std::string name = "n" + std::to_string(n);
      const NameTable::Slot slot = find(parent, name);
      ASSERT_EQ(slot.value, NameTable::kNone);
      entries.push_back(Entry{parent, name});
      table.Insert(slot, static_cast<uint32_t>(entries.size() - 1));
    }
  }
  for (uint32_t value = 0; value < entries.size(); ++value) {
    ASSERT_EQ(find(entries[value].parent, entries[value].name).value, value);
  }
  EXPECT_EQ(find(200, "n0").value, NameTable::kNone);
  EXPECT_EQ(find(0, "n100").value, NameTable::kNone);
  EXPECT_EQ(find(0, "").value, NameTable::kNone);

  // A re-pointed entry answers with its new value.
  entries.push_back(entries[42]);
  const auto moved = static_cast<uint32_t>(entries.size() - 1);
  table.Repoint(find(entries[42].parent, entries[42].name), moved);
  EXPECT_EQ(find(entries[42].parent, entries[42].name).value, moved);
}

TEST(NameTableTest, ThePredicateDecidesAmongEqualHashes) {
  NameTable table(8);
  // Two values under the same (parent, name): Find returns the first the predicate accepts.
  const NameTable::Slot free = table.Find(1, "a", [](uint32_t) { return false; });
  table.Insert(free, 7);
  const NameTable::Slot next = table.Find(1, "a", [](uint32_t) { return false; });
  EXPECT_EQ(next.value, NameTable::kNone);
  EXPECT_NE(next.index, free.index);
  table.Insert(next, 8);
  EXPECT_EQ(table.Find(1, "a", [](uint32_t v) { return v == 8; }).value, 8u);
  EXPECT_EQ(table.Find(1, "a", [](uint32_t v) { return v == 7; }).value, 7u);
  EXPECT_EQ(table.Find(2, "a", [](uint32_t) { return true; }).value, NameTable::kNone);
}

}  // namespace
}  // namespace tarnwick::core
