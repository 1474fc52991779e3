/*
 * Moves the table to a new size using the stored hashes alone, so no name is read again.
 */
#include "core/index/name_table.h"

#include <utility>

namespace tarnwick::core {

void NameTable::resize(size_t size) {
  HugePageArray<uint64_t> old = std::move(table_);
  table_ = HugePageArray<uint64_t>(size);
  // Masking picks a slot only because size is a power of two.
  mask_ = size - 1;
  for (size_t j = 0; j < old.size(); ++j) {
    const uint64_t slot = old[j];
    if (slot == 0) continue;
    size_t i = (slot >> 32) & mask_;
    while (table_[i] != 0) i = (i + 1) & mask_;
    table_[i] = slot;
  }
}

}  // namespace tarnwick::core
