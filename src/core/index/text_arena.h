// Text kept for as long as its blocks: TextArena copies bytes into large blocks that never move, so
// a pointer into them stays valid until the blocks are freed. TreeBuilder copies the tree's names
// and odd texts into one and hands its Blocks to the finished tree, which frees them with itself.
//
// Thread safety: one thread at a time writes through an arena. Text already copied never changes or
// moves, so any number of threads may read it while the blocks live (the tree's readers do).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::core {

class TextArena {
 public:
  // The blocks an arena has filled, owned together.
  class Blocks {
   public:
    // The bytes held: the blocks, whole, and their list.
    size_t MemoryBytes() const { return list_.capacity() * sizeof(void*) + bytes_; }

   private:
    friend class TextArena;
    std::vector<std::unique_ptr<char[]>> list_;
    size_t bytes_ = 0;
  };

  // `n` bytes for the caller to write (not zeroed), after the text copied before where they fit.
  char* Reserve(size_t n) {
    if (n > left_) newBlock(n);
    char* p = next_;
    next_ += n;
    left_ -= n;
    return p;
  }

  // A copy of `text` (not terminated).
  const char* Copy(std::string_view text) {
    char* p = Reserve(text.size());
    if (!text.empty()) std::memcpy(p, text.data(), text.size());
    return p;
  }

  // A copy of `text`, which must be shorter than 4 GiB, with its length just before it (4 bytes,
  // this machine's order): for text referred to from where its length does not fit. LengthBefore
  // reads the length back.
  const char* CopyWithLength(std::string_view text) {
    const auto len = static_cast<uint32_t>(text.size());
    char* p = Reserve(sizeof len + text.size());
    std::memcpy(p, &len, sizeof len);
    if (!text.empty()) std::memcpy(p + sizeof len, text.data(), text.size());
    return p + sizeof len;
  }
  static uint32_t LengthBefore(const char* text) {
    uint32_t len;
    std::memcpy(&len, text - sizeof len, sizeof len);
    return len;
  }

  // Hands over every block written so far; the text stays where it is. The arena starts afresh.
  Blocks Release() {
    next_ = nullptr;
    left_ = 0;
    return std::exchange(blocks_, Blocks());
  }

 private:
  static constexpr size_t kBlockSize = size_t{1} << 20;
  void newBlock(size_t at_least);

  Blocks blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

}  // namespace tarnwick::core
