// A 32-bit summary of a name for search: one bit for each pair of adjacent bytes in it, every byte
// taken with bit 0x20 set (which makes ASCII capitals small, and merges a few other bytes: a
// signature only has to be no stricter than the comparison). A text found in a name has all its
// pairs in the name, so its signature's bits are all set in the name's; a name lacking one of them
// is passed over without being read. Texts of one byte have no pair and pass every name.
//
// Thread safety: pure function.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwick::core {

inline uint32_t NameSignature(std::string_view name) {
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  const size_t n = name.size();
  uint32_t even = 0, odd = 0;  // two accumulators, so that consecutive pairs do not wait
  auto bit = [](uint32_t pair) { return uint32_t{1} << (((pair | 0x2020u) * 0x9E3779B1u) >> 27); };
  size_t i = 1;
  for (; i + 1 < n; i += 2) {
    even |= bit(uint32_t{p[i - 1]} << 8 | p[i]);
    odd |= bit(uint32_t{p[i]} << 8 | p[i + 1]);
  }
  if (i < n) even |= bit(uint32_t{p[i - 1]} << 8 | p[i]);
  return even | odd;
}

}  // namespace tarnwick::core
