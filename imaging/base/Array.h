// The gen container family: growable arrays of plain values (gen::array), owning or borrowing
// pointer lists (gen::array_ptr) and a pointer stack (gen::stack_ptr). They grow by exact
// amounts (an explicit Reserve, or capacity + grow step on a full Push), never shrink their
// storage, and report misuse and exhaustion by throwing the types of GenError.h.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "imaging/base/GenError.h"

namespace gen {

// Compare callback of Search: 0 when the element matches the key.
using CompareFn = int (*)(const void* element, const void* key);

// Common counters of every container. For strings the count includes the terminating NUL.
class base_array {
 public:
  virtual ~base_array() = default;

  uint32_t Count() const { return count_; }
  uint32_t Capacity() const { return capacity_; }
  uint32_t InitialCapacity() const { return initial_capacity_; }
  uint32_t GrowStep() const { return grow_step_; }

 protected:
  base_array(uint32_t initial_capacity, uint32_t grow_step)
      : initial_capacity_(initial_capacity), grow_step_(grow_step) {}
  base_array(const base_array&) = default;
  base_array& operator=(const base_array&) = default;

  // a + b, or out of memory where the sum leaves the 32-bit counters' range.
  static uint32_t CheckedSum(uint32_t a, uint32_t b) {
    if (a > UINT32_MAX - b) {
      throw genlib_out_of_memory();
    }
    return a + b;
  }

  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  uint32_t initial_capacity_;
  uint32_t grow_step_;
};

// A growable array of trivially copyable values; elements move by copying bytes.
template <typename T>
class array : public base_array {
  static_assert(std::is_trivially_copyable_v<T>, "gen::array holds plain values only");

 public:
  explicit array(uint32_t initial_capacity = 64, uint32_t grow_step = 32)
      : base_array(initial_capacity, grow_step) {
    Reserve(initial_capacity);
  }
  array(const array& other) : base_array(other.initial_capacity_, other.grow_step_) {
    Reserve(other.capacity_ > initial_capacity_ ? other.capacity_ : initial_capacity_);
    if (other.count_ != 0) {
      std::memcpy(data_, other.data_, size_t{other.count_} * sizeof(T));
    }
    count_ = other.count_;
  }
  array(array&& other) noexcept : base_array(other) {
    data_ = std::exchange(other.data_, nullptr);
    other.count_ = 0;
    other.capacity_ = 0;
  }
  array& operator=(const array& other) {
    if (this != &other) {
      Reserve(other.count_);
      if (other.count_ != 0) {
        std::memmove(data_, other.data_, size_t{other.count_} * sizeof(T));
      }
      count_ = other.count_;
    }
    return *this;
  }
  array& operator=(array&& other) noexcept {
    if (this != &other) {
      std::free(data_);
      base_array::operator=(other);
      data_ = std::exchange(other.data_, nullptr);
      other.count_ = 0;
      other.capacity_ = 0;
    }
    return *this;
  }
  ~array() override { std::free(data_); }

  // Grows the storage to exactly n elements when n passes the capacity; otherwise keeps it
  // and cuts the count to n. Throws genlib_out_of_memory (container unchanged) when the
  // allocation fails or n elements would need more than 32 bits of bytes.
  void Reserve(uint32_t n) {
    if (n <= capacity_) {
      if (count_ > n) {
        count_ = n;
      }
      return;
    }
    const uint64_t bytes = uint64_t{n} * sizeof(T);
    if (bytes > UINT32_MAX) {
      throw genlib_out_of_memory();
    }
    T* grown = static_cast<T*>(std::malloc(static_cast<size_t>(bytes)));
    if (grown == nullptr) {
      throw genlib_out_of_memory();
    }
    // count_ < n here; the bound only spells that out for the compiler's overflow check.
    const uint32_t keep = count_ < n ? count_ : n;
    if (keep != 0) {
      std::memcpy(grown, data_, size_t{keep} * sizeof(T));
    }
    std::free(data_);
    data_ = grown;
    capacity_ = n;
  }

  // The element at index; throws genlib_out_of_range (index, count) past the end.
  T& At(uint32_t index) {
    if (index >= count_) {
      throw genlib_out_of_range(index, count_);
    }
    return data_[index];
  }
  const T& At(uint32_t index) const {
    if (index >= count_) {
      throw genlib_out_of_range(index, count_);
    }
    return data_[index];
  }
  // Unchecked access.
  T& operator[](uint32_t index) { return data_[index]; }
  const T& operator[](uint32_t index) const { return data_[index]; }
  T* Data() { return data_; }
  const T* Data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + count_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + count_; }

  // Appends one element, growing by the grow step when full; returns its address.
  T* Push(const T& element) {
    if (count_ == capacity_) {
      GrowBy(grow_step_ != 0 ? grow_step_ : 1);
    }
    data_[count_] = element;
    return &data_[count_++];
  }

  // Appends n elements (nothing for null or 0), reserving exactly what they need.
  array& Append(const T* items, uint32_t n) {
    if (items == nullptr || n == 0) {
      return *this;
    }
    Reserve(CheckedSum(count_, n));
    std::memmove(data_ + count_, items, size_t{n} * sizeof(T));
    count_ += n;
    return *this;
  }
  // Appends the characters of a C string without its NUL (nothing for null).
  array& Append(const T* text) requires std::is_same_v<T, char> {
    return text == nullptr ? *this : Append(text, static_cast<uint32_t>(std::strlen(text)));
  }

  // Replaces the contents by a copy of n elements in storage of exactly n; returns the count.
  uint32_t Assign(const T* items, uint32_t n) {
    const uint64_t bytes = uint64_t{n} * sizeof(T);
    if (bytes > UINT32_MAX) {
      throw genlib_out_of_memory();
    }
    T* fresh = static_cast<T*>(std::malloc(n == 0 ? 1 : static_cast<size_t>(bytes)));
    if (fresh == nullptr) {
      throw genlib_out_of_memory();
    }
    if (n != 0) {
      std::memcpy(fresh, items, static_cast<size_t>(bytes));
    }
    std::free(data_);
    data_ = fresh;
    capacity_ = n;
    count_ = n;
    return count_;
  }

  // Makes the count n; elements past the old count are set to fill.
  void SetLength(uint32_t n, const T& fill) {
    Reserve(n);
    for (uint32_t i = count_; i < n; ++i) {
      data_[i] = fill;
    }
    count_ = n;
  }
  // Sets the count without touching elements; n must not pass the capacity.
  void SetCount(uint32_t n) {
    if (n > capacity_) {
      throw genlib_out_of_range(n, capacity_);
    }
    count_ = n;
  }

  // First index i for which compare(&element[i], key) is 0, or -1.
  virtual int32_t Search(const void* key, CompareFn compare) const {
    for (uint32_t i = 0; i < count_; ++i) {
      if (compare(&data_[i], key) == 0) {
        return static_cast<int32_t>(i);
      }
    }
    return -1;
  }

 protected:
  void GrowBy(uint32_t step) { Reserve(CheckedSum(capacity_, step)); }

  T* data_ = nullptr;
};

// A list of pointers to items that live elsewhere. With owns set, the list deletes the items it
// drops (Reserve to a smaller size, DeleteRange, destruction).
template <typename T>
class array_ptr : public base_array {
 public:
  using ReallocFn = void* (*)(void* storage, size_t bytes);
  using FreeFn = void (*)(void* storage);

  // owns is set only when the third argument is exactly 1.
  explicit array_ptr(uint32_t initial_capacity = 64, uint32_t grow_step = 32, int owns = 1)
      : base_array(initial_capacity, grow_step), owns_(owns == 1) {
    Reserve(initial_capacity);
  }
  array_ptr(const array_ptr&) = delete;
  array_ptr& operator=(const array_ptr&) = delete;
  ~array_ptr() override {
    if (items_ != nullptr) {
      DeleteRange(0, count_);
      if (free_ != nullptr) {
        free_(items_);
      } else {
        std::free(items_);
      }
      items_ = nullptr;
    }
  }

  bool Owns() const { return owns_; }
  void SetOwns(bool owns) { owns_ = owns; }
  void SetAllocator(ReallocFn realloc_fn, FreeFn free_fn) {
    realloc_ = realloc_fn;
    free_ = free_fn;
  }

  // Grows the pointer storage to n slots when n passes the capacity; when n is below the
  // count, deletes the dropped items (when owning) and cuts the count.
  void Reserve(uint32_t n) {
    if (n > capacity_) {
      const uint64_t bytes = uint64_t{n} * sizeof(T*);
      if (bytes > UINT32_MAX) {
        throw genlib_out_of_memory();
      }
      void* grown = realloc_ != nullptr ? realloc_(items_, static_cast<size_t>(bytes))
                                        : std::realloc(items_, static_cast<size_t>(bytes));
      if (grown == nullptr) {
        throw genlib_out_of_memory();
      }
      items_ = static_cast<T**>(grown);
      capacity_ = n;
    }
    if (n < count_) {
      DeleteRange(n, count_ - n);
      count_ = n;
    }
  }

  // Appends a pointer, growing by the grow step when full; returns its index.
  uint32_t Push(T* item) {
    if (count_ == capacity_) {
      Reserve(CheckedSum(capacity_, grow_step_ != 0 ? grow_step_ : 1));
    }
    items_[count_] = item;
    return count_++;
  }

  // The slot at index; throws genlib_out_of_range (index, count) past the end.
  T*& At(uint32_t index) {
    if (index >= count_) {
      throw genlib_out_of_range(index, count_);
    }
    return items_[index];
  }
  T* At(uint32_t index) const {
    if (index >= count_) {
      throw genlib_out_of_range(index, count_);
    }
    return items_[index];
  }
  T*& operator[](uint32_t index) { return items_[index]; }
  T* operator[](uint32_t index) const { return items_[index]; }
  T** Data() { return items_; }

  // Deletes the non-null items at [start, min(count, start + n)) when owning; the slots keep
  // their (now dangling) pointers and the count stays, so callers clear or cut afterwards.
  void DeleteRange(uint32_t start, uint32_t n) {
    if (!owns_) {
      return;
    }
    const uint64_t stop64 = uint64_t{start} + n;
    const uint32_t stop = stop64 < count_ ? static_cast<uint32_t>(stop64) : count_;
    for (uint32_t i = start; i < stop; ++i) {
      delete items_[i];
    }
  }

  // Appends every pointer of source. An owning list takes the ownership: the source must own
  // its items (else genlib_owner_mismatch) and stops owning them. A borrowing list leaves the
  // source as it is.
  void AppendAll(array_ptr& source) {
    if (&source == this) {
      return;
    }
    if (owns_ && !source.owns_) {
      throw genlib_owner_mismatch();
    }
    const uint32_t n = source.count_;
    if (CheckedSum(count_, n) > capacity_) {
      Reserve(CheckedSum(capacity_, n > grow_step_ ? n : grow_step_));
    }
    if (n != 0) {
      std::memcpy(items_ + count_, source.items_, size_t{n} * sizeof(T*));
    }
    count_ += n;
    if (owns_) {
      source.owns_ = false;
    }
  }

  // Removes the slot at index without deleting the item and returns the item.
  T* RemoveAt(uint32_t index) {
    T* item = At(index);
    std::memmove(items_ + index, items_ + index + 1, size_t{count_ - index - 1} * sizeof(T*));
    --count_;
    return item;
  }
  // Inserts a pointer before index (index == count appends).
  void InsertAt(uint32_t index, T* item) {
    if (index > count_) {
      throw genlib_out_of_range(index, count_);
    }
    Push(item);
    std::memmove(items_ + index + 1, items_ + index, size_t{count_ - 1 - index} * sizeof(T*));
    items_[index] = item;
  }
  // Deletes the items (when owning) and empties the list; the storage stays.
  void Clear() {
    DeleteRange(0, count_);
    count_ = 0;
  }

  // First index i for which compare(&slot[i], &key) is 0, or -1.
  virtual int32_t Search(const void* key, CompareFn compare) const {
    for (uint32_t i = 0; i < count_; ++i) {
      if (compare(&items_[i], &key) == 0) {
        return static_cast<int32_t>(i);
      }
    }
    return -1;
  }

 protected:
  bool owns_;
  T** items_ = nullptr;
  ReallocFn realloc_ = nullptr;
  FreeFn free_ = nullptr;
};

// A pointer stack on array_ptr: the top is the last slot. Pop hands the item to the caller.
template <typename T>
class stack_ptr : public array_ptr<T> {
 public:
  explicit stack_ptr(uint32_t initial_capacity = 64, uint32_t grow_step = 32, int owns = 1)
      : array_ptr<T>(initial_capacity, grow_step, owns) {}

  // Removes the top and returns it (the caller owns it now); out of range when empty.
  T* Pop() { return this->RemoveAt(TopIndex()); }
  // The top item, or the n-th below it (0 is the top); out of range when too deep.
  T* Top() const { return Peek(0); }
  T* Peek(uint32_t n) const {
    if (n >= this->count_) {
      throw genlib_out_of_range(n, this->count_);
    }
    return this->items_[this->count_ - 1 - n];
  }

 private:
  uint32_t TopIndex() const {
    if (this->count_ == 0) {
      throw genlib_out_of_range(0, 0);
    }
    return this->count_ - 1;
  }
};

}  // namespace gen
