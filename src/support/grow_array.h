// Growable array of plain (trivially copyable) elements.
//
// Holds a data pointer, an element count and a capacity. When an addition exceeds the capacity,
// the capacity grows to capacity + capacity/4 + 32, or to the needed count if that is larger.
// Running out of memory ends the run through the error reporter ("Not enough memory", status 8),
// so no operation here ever fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "support/error_reporter.h"

namespace vyk {

template <class T>
class GrowArray {
  static_assert(std::is_trivially_copyable_v<T>, "GrowArray holds plain elements only");

 public:
  GrowArray() = default;
  explicit GrowArray(size_t count) { Add(count); }
  GrowArray(const GrowArray& other) { *this = other; }
  GrowArray& operator=(const GrowArray& other) {
    if (this != &other) {
      Alloc(other.count_);
      if (other.count_ != 0) memcpy(data_, other.data_, other.count_ * sizeof(T));
    }
    return *this;
  }
  ~GrowArray() { free(data_); }

  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t Size() const { return count_; }
  size_t Capacity() const { return capacity_; }
  bool Empty() const { return count_ == 0; }

  T& operator[](size_t index) { return data_[index]; }
  const T& operator[](size_t index) const { return data_[index]; }

  // Adds `count` zero-filled elements at the end.
  void Add(size_t count) {
    if (count > SIZE_MAX - count_) Errors().ReportNoMemory();
    size_t needed = count_ + count;
    if (needed > capacity_) Grow(needed);
    if (count != 0) memset(static_cast<void*>(data_ + count_), 0, count * sizeof(T));
    count_ = needed;
  }

  // `item` may be an element of this array: it is copied before growing moves the memory.
  void Push(const T& item) {
    T copy = item;
    Add(1);
    data_[count_ - 1] = copy;
  }

  // `items` may lie inside this array; they are found again after growing.
  void Append(const T* items, size_t count) {
    if (count == 0) return;
    const size_t old = count_;
    const uintptr_t at = reinterpret_cast<uintptr_t>(items), begin = reinterpret_cast<uintptr_t>(data_);
    if (data_ != nullptr && at >= begin && at < begin + count_ * sizeof(T)) {
      const size_t index = (at - begin) / sizeof(T);
      Add(count);
      memmove(static_cast<void*>(data_ + old), data_ + index, count * sizeof(T));
      return;
    }
    Add(count);
    memcpy(static_cast<void*>(data_ + old), items, count * sizeof(T));
  }

  // Sets the element count to `count`: grows (zero-filling) or shrinks, keeping the memory.
  void Alloc(size_t count) {
    if (count > count_) {
      Add(count - count_);
    } else {
      count_ = count;
    }
  }

  // Forgets the elements but keeps the memory for reuse.
  void SoftReset() { count_ = 0; }

  // Releases the memory.
  void Reset() {
    free(data_);
    data_ = nullptr;
    count_ = 0;
    capacity_ = 0;
  }

 private:
  // The rare path, kept out of line: callers stay small, and the compiler does not mistake a
  // source that was re-derived after growing for one that growing released.
  [[gnu::noinline]] void Grow(size_t needed) {
    size_t suggested = capacity_ + capacity_ / 4 + 32;
    size_t new_capacity = needed > suggested ? needed : suggested;
    if (new_capacity > SIZE_MAX / sizeof(T)) Errors().ReportNoMemory();
    void* grown = realloc(static_cast<void*>(data_), new_capacity * sizeof(T));
    if (grown == nullptr) Errors().ReportNoMemory();
    data_ = static_cast<T*>(grown);
    capacity_ = new_capacity;
  }

  T* data_ = nullptr;
  size_t count_ = 0;
  size_t capacity_ = 0;
};

}  // namespace vyk
