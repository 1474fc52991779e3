#include "core/index/text_arena.h"

#include <algorithm>

namespace tarnwick::core {

void TextArena::newBlock(size_t at_least) {
  const size_t size = std::max(at_least, kBlockSize);
  blocks_.list_.emplace_back(new char[size]);  // not zeroed: each byte is written before it is read
  next_ = blocks_.list_.back().get();
  left_ = size;
  blocks_.bytes_ += size;
}

}  // namespace tarnwick::core
