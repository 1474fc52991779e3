// The tree builder's look-up of an entry by its directory and name: an open-addressing hash table
// from (parent directory id, name) to a 32-bit value that stands for the entry.
//
// A slot holds only the entry's hash and value (8 bytes); the names stay with the caller, who says
// through a predicate whether a value is the entry looked for. Probing is linear in a power-of-two
// table on huge pages (huge_page_array.h), which grows to twice its size when 70% full. Entries are
// never removed; an entry can be re-pointed at another value in its slot.
//
// Thread safety: none; one thread uses a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/index/huge_page_array.h"

namespace tarnwick::core {

class NameTable {
 public:
  // The value of a free slot; never a value of an entry.
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  // Where (parent, name) is or would go.
  struct Slot {
    size_t index;
    uint32_t hash;
    uint32_t value;  // the entry's, or kNone for the free slot where it would be inserted
  };

  NameTable() = default;  // holds no memory; only assigning a sized table makes it usable
  explicit NameTable(size_t size) { resize(size); }  // `size` slots, a power of two

  // The slot of the entry of (parent, name): the first one of its hash whose value `is(value)`
  // accepts, or the free slot where it would go.
  template <typename Is>
  Slot Find(uint32_t parent, std::string_view name, const Is& is) const {
    const uint32_t h = hashOf(parent, name);
    size_t i = h & mask_;
    while (true) {
      const uint64_t slot = table_[i];
      if (slot == 0) return Slot{i, h, kNone};
      if (static_cast<uint32_t>(slot >> 32) == h) {
        const auto value = static_cast<uint32_t>(slot);
        if (is(value)) return Slot{i, h, value};
      }
      i = (i + 1) & mask_;
    }
  }

  // Fills the free slot that Find returned, growing the table first when it is 70% full.
  void Insert(Slot slot, uint32_t value) {
    if ((entries_ + 1) * 10 > table_.size() * 7) {
      resize(table_.size() * 2);
      slot.index = slot.hash & mask_;
      while (table_[slot.index] != 0) slot.index = (slot.index + 1) & mask_;
    }
    table_[slot.index] = (uint64_t{slot.hash} << 32) | value;
    ++entries_;
  }

  // Points the entry of a slot that Find returned at `value`.
  void Repoint(const Slot& slot, uint32_t value) {
    table_[slot.index] = (table_[slot.index] & ~uint64_t{0xFFFFFFFF}) | value;
  }

  // Warms the first slot that Find(parent, name, ...) will read.
  void Prefetch(uint32_t parent, std::string_view name) const {
    __builtin_prefetch(&table_[hashOf(parent, name) & mask_]);
  }

 private:
  static uint32_t hashOf(uint32_t parent, std::string_view name) {
    uint64_t h = std::hash<std::string_view>{}(name) ^ (uint64_t{parent} * 0x9E3779B97F4A7C15ull);
    h ^= h >> 29;
    return static_cast<uint32_t>(h) | 1u;  // never 0, so 0 marks a free slot
  }
  void resize(size_t size);

  HugePageArray<uint64_t> table_;  // hash << 32 | value; 0 = free
  size_t mask_ = 0;
  size_t entries_ = 0;
};

}  // namespace tarnwick::core
