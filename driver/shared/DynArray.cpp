// The growable array, the byte-keyed map and the callback list.
#include "driver/shared/DynArray.h"

#include <cstring>
#include <limits>
#include <new>

#include "driver/shared/Runtime.h"

DynArray::DynArray(size_t element_size, size_t initial_capacity, int step)
    : element_size_(element_size == 0 ? 1 : element_size), step_(step) {
  if (step_ == 0) {
    step_ = -2;
  } else if (step_ < -4) {
    step_ = -4;
  }
  if (initial_capacity != 0 &&
      initial_capacity <= std::numeric_limits<size_t>::max() / element_size_) {
    data_ = static_cast<uint8_t*>(MemAlloc(initial_capacity * element_size_));
    if (data_ != nullptr) {
      std::memset(data_, 0, initial_capacity * element_size_);
      capacity_ = initial_capacity;
    }
  }
}

DynArray::~DynArray() {
  Free();
}

void DynArray::Free() {
  MemFree(data_);
  data_ = nullptr;
  capacity_ = 0;
  count_ = 0;
}

uint8_t* DynArray::Reserve(size_t n) {
  if (capacity_ >= n) {
    return data_ + count_ * element_size_;
  }
  size_t c;
  if (step_ > 0) {
    size_t g = static_cast<size_t>(step_);
    if (n > std::numeric_limits<size_t>::max() - g) {
      return nullptr;
    }
    c = (n + g - 1) / g * g;
  } else {
    size_t g = static_cast<size_t>(-step_);
    c = count_ >= 4 * g ? count_ + count_ / g : 4 * g;
    if (c < n) {
      if (n > std::numeric_limits<size_t>::max() - 3) {
        return nullptr;
      }
      c = (n + 3) & ~size_t{3};
    }
  }
  if (c > std::numeric_limits<size_t>::max() / element_size_) {
    return nullptr;
  }
  void* grown = MemRealloc(data_, c * element_size_);
  if (grown == nullptr) {
    // The heap could not grow the block in place or move it: try a fresh block.
    grown = MemAlloc(c * element_size_);
    if (grown == nullptr) {
      return nullptr;
    }
    if (count_ != 0) {
      std::memcpy(grown, data_, count_ * element_size_);
    }
    MemFree(data_);
  }
  data_ = static_cast<uint8_t*>(grown);
  capacity_ = c;
  return data_ + count_ * element_size_;
}

bool DynArray::InsertAt(size_t index, size_t count, const void* element) {
  if (count == 0) {
    return true;
  }
  // An element that lies inside this array moves when the storage grows: copy it first.
  const uint8_t* source = static_cast<const uint8_t*>(element);
  uint8_t* copy = nullptr;
  if (data_ != nullptr && source >= data_ && source < data_ + capacity_ * element_size_) {
    copy = static_cast<uint8_t*>(MemAlloc(element_size_));
    if (copy == nullptr) {
      return false;
    }
    std::memcpy(copy, source, element_size_);
    source = copy;
  }
  if (count > std::numeric_limits<size_t>::max() - count_ || Reserve(count_ + count) == nullptr) {
    MemFree(copy);
    return false;
  }
  if (index > count_) {
    index = count_;
  }
  uint8_t* gap = data_ + index * element_size_;
  std::memmove(gap + count * element_size_, gap, (count_ - index) * element_size_);
  for (size_t i = 0; i < count; ++i) {
    std::memcpy(gap + i * element_size_, source, element_size_);
  }
  MemFree(copy);
  count_ += count;
  return true;
}

void DynArray::EraseRange(size_t first, size_t end) {
  if (end > count_) {
    end = count_;
  }
  if (first >= end) {
    return;
  }
  std::memmove(data_ + first * element_size_, data_ + end * element_size_,
               (count_ - end) * element_size_);
  count_ -= end - first;
}

void DynArray::Shrink() {
  if (count_ == 0) {
    Free();
    return;
  }
  if (capacity_ == count_) {
    return;
  }
  void* shrunk = MemRealloc(data_, count_ * element_size_);
  if (shrunk != nullptr) {
    data_ = static_cast<uint8_t*>(shrunk);
    capacity_ = count_;
  }
}

void ByteBuffer::Assign(const void* bytes, size_t size) {
  Free();
  if (bytes == nullptr || size == 0) {
    return;
  }
  data = static_cast<uint8_t*>(MemAlloc(size));
  if (data == nullptr) {
    return;
  }
  std::memcpy(data, bytes, size);
  length = size;
}

void ByteBuffer::Free() {
  MemFree(data);
  data = nullptr;
  length = 0;
}

// NOLINTNEXTLINE(bugprone-sizeof-expression): the array holds pointers to the entries.
BlobMap::BlobMap() : entries_(sizeof(Entry*), 0, -2) {}

BlobMap::~BlobMap() {
  Clear();
}

long BlobMap::FindSorted(const void* key, size_t length) const {
  long low = 0;
  long high = static_cast<long>(entries_.count());
  while (low < high) {
    long mid = low + (high - low) / 2;
    const Entry& entry = At(static_cast<size_t>(mid));
    int order;
    if (entry.key.length != length) {
      order = entry.key.length < length ? -1 : 1;
    } else {
      int c = length == 0 ? 0 : std::memcmp(entry.key.data, key, length);
      // Greater byte strings sort first.
      order = c > 0 ? -1 : (c < 0 ? 1 : 0);
    }
    if (order == 0) {
      return mid;
    }
    if (order < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return -low - 1;
}

void* BlobMap::Find(const void* key, size_t length) const {
  long index = FindSorted(key, length);
  return index >= 0 ? At(static_cast<size_t>(index)).value : nullptr;
}

bool BlobMap::Set(const void* key, size_t length, void* value, void** old) {
  long index = FindSorted(key, length);
  if (index >= 0) {
    Entry& entry = At(static_cast<size_t>(index));
    if (old != nullptr) {
      *old = entry.value;
    }
    entry.value = value;
    return true;
  }
  if (old != nullptr) {
    *old = nullptr;
  }
  auto* entry = new (std::nothrow) Entry;
  if (entry == nullptr) {
    return false;
  }
  entry->key.Assign(key, length);
  if (length != 0 && entry->key.data == nullptr) {
    delete entry;
    return false;
  }
  entry->value = value;
  if (!entries_.InsertAt(static_cast<size_t>(-index - 1), 1, &entry)) {
    delete entry;
    return false;
  }
  return true;
}

void* BlobMap::Remove(const void* key, size_t length) {
  long index = FindSorted(key, length);
  if (index < 0) {
    return nullptr;
  }
  Entry* entry = entries_.Item<Entry*>(static_cast<size_t>(index));
  void* value = entry->value;
  delete entry;
  entries_.EraseRange(static_cast<size_t>(index), static_cast<size_t>(index) + 1);
  return value;
}

void BlobMap::Clear() {
  for (size_t i = 0; i < entries_.count(); ++i) {
    delete entries_.Item<Entry*>(i);
  }
  entries_.Clear();
}

bool CallbackList::Add(void* context, Callback callback, intptr_t id) {
  Entry entry{context, callback, id};
  return entries_.Append(&entry);
}

void CallbackList::Notify(intptr_t id, intptr_t code) const {
  for (size_t i = 0; i < entries_.count(); ++i) {
    const Entry& entry = At(i);
    if ((id == -1 || entry.id == id) && entry.callback != nullptr) {
      entry.callback(entry.context, code);
    }
  }
}
