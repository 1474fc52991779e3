// An append-only array stored in fixed-size chunks.
//
// Elements never move once appended (growing allocates a new chunk instead of copying), and no
// single allocation exceeds the chunk size. Large trees are built from many such chunks, so their
// memory comes from the allocator's retained heap and is reused by the next build instead of
// being mapped (and page-faulted) afresh on every refresh.
//
// Thread safety: none for appends; concurrent reads of a finished array are safe.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

namespace tarnwick::core {

template <typename T, size_t kChunkBytes = size_t{1} << 20>
class ChunkedArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
  static constexpr size_t kShift = [] {
    size_t shift = 0;
    while ((size_t{2} << shift) * sizeof(T) <= kChunkBytes) ++shift;
    return shift;
  }();

 public:
  static constexpr size_t kPerChunk = size_t{1} << kShift;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  T& operator[](size_t i) { return chunks_[i >> kShift][i & (kPerChunk - 1)]; }
  const T& operator[](size_t i) const { return chunks_[i >> kShift][i & (kPerChunk - 1)]; }
  T& back() { return (*this)[size_ - 1]; }

  void push_back(const T& value) {
    if ((size_ & (kPerChunk - 1)) == 0 && (size_ >> kShift) == chunks_.size()) {
      // Default-initialised: the chunk is written before it is read.
      chunks_.emplace_back(new T[kPerChunk]);
    }
    (*this)[size_++] = value;
  }

  // Keeps the first n elements (n <= size()) and frees the chunks no longer needed.
  void Truncate(size_t n) {
    size_ = n;
    chunks_.resize((n + kPerChunk - 1) >> kShift);
    chunks_.shrink_to_fit();
  }
  // Bytes held, chunk bookkeeping included.
  size_t MemoryBytes() const {
    return chunks_.size() * kPerChunk * sizeof(T) + chunks_.capacity() * sizeof(void*);
  }

 private:
  std::vector<std::unique_ptr<T[]>> chunks_;
  size_t size_ = 0;
};

}  // namespace tarnwick::core
