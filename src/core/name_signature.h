// A 32-bit summary of a name for search: one bit for each pair of adjacent bytes in it, ASCII
// letters taken in small case. A text found in a name has all its pairs in the name, so its
// signature's bits are all set in the name's; a name lacking one of them is passed over without
// being read. Texts of one byte have no pair and pass every name.
//
// Thread safety: pure function.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnwick::core {

inline uint32_t NameSignature(std::string_view name) {
  uint32_t bits = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(name.data());
  const size_t n = name.size();
  auto fold = [](uint32_t c) { return c | (static_cast<uint32_t>(c - 'A' < 26u) << 5); };
  uint32_t prev = n > 0 ? fold(p[0]) : 0;
  for (size_t i = 1; i < n; ++i) {
    const uint32_t cur = fold(p[i]);
    bits |= uint32_t{1} << (((prev << 8 | cur) * 0x9E3779B1u) >> 27);
    prev = cur;
  }
  return bits;
}

}  // namespace tarnwick::core
