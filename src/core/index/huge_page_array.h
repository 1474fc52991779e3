// A fixed-size, zero-filled array of trivial values backed by transparent huge pages where the
// system offers them. The hint (madvise MADV_HUGEPAGE) exists on Linux only; elsewhere the array
// lives on ordinary pages, aligned all the same. This header is its one home.
//
// Random probes into a large hash table miss the TLB on nearly every access with 4 KiB pages, and
// under virtualisation each miss is a long page walk; 2 MiB pages make the table's translations
// fit in the TLB.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace tarnwick::core {

template <typename T>
class HugePageArray {
  static_assert(std::is_trivial_v<T>);
  static constexpr size_t kHugePage = size_t{2} << 20;

 public:
  HugePageArray() = default;
  explicit HugePageArray(size_t n) : size_(n) {
    size_t bytes = (n * sizeof(T) + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, bytes);
    if (p == nullptr) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
    ::madvise(p, bytes, MADV_HUGEPAGE);  // advice only: without huge pages it still works
#endif
    std::memset(p, 0, n * sizeof(T));
    data_ = static_cast<T*>(p);
  }
  HugePageArray(HugePageArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  HugePageArray& operator=(HugePageArray&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~HugePageArray() { std::free(data_); }

  size_t size() const { return size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace tarnwick::core
