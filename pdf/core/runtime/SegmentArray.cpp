// Segmented buffers: a list of byte arrays that reads and writes as one.
#include <algorithm>
#include <cstring>

#include "pdf/core/runtime/Array.h"
#include "pdf/core/runtime/ArrayLimits.h"
#include "pdf/core/runtime/Exception.h"

namespace pdf {

// ---- TSegmentArray ----

template <typename A, typename T>
void TSegmentArray<A, T>::Construct(uint32_t max_size, uint32_t step) {
  segments_ = new TList(step, kNoMax, nullptr, kListNotOwner, 0);
  max_size_ = max_size;
}

template <typename A, typename T>
TSegmentArray<A, T>::TSegmentArray(const T* text,
                                   uint32_t count,
                                   uint32_t max_size,
                                   uint32_t step) {
  Construct(max_size, step);
  if (text == nullptr)
    return;
  try {
    A* segment = new A(text, count, max_size);
    segment->SetFlag4(true);
    try {
      Put(0, segment, true);
    } catch (...) {
      delete segment;
      throw;
    }
  } catch (...) {
    Destroy();
    throw;
  }
}

template <typename A, typename T>
TSegmentArray<A, T>::TSegmentArray(uint32_t reserved_size,
                                   uint32_t reserved_count,
                                   uint32_t plain_size,
                                   uint32_t plain_count,
                                   const T* text,
                                   uint32_t text_length,
                                   uint32_t max_size,
                                   uint32_t step) {
  Construct(max_size, step);
  try {
    if (reserved_count) {
      SetDefaultSegment(new A(reserved_size, nullptr, 0, max_size, 16, false, 0), true);
      SetReservedCount(reserved_count);
    }
    if (plain_count) {
      SetDefaultSegment(new A(plain_size, nullptr, 0, max_size, 16, false, 0), true);
      SetSegmentCount(plain_count, true);
    }
    if (text != nullptr)
      AssignString(text, text_length);
  } catch (...) {
    Destroy();
    throw;
  }
}

template <typename A, typename T>
TSegmentArray<A, T>::~TSegmentArray() {
  Destroy();
}

template <typename A, typename T>
void TSegmentArray<A, T>::Destroy() {
  if (segments_ != nullptr) {
    for (uint32_t i = 0; i < segments_->GetCount(); ++i)
      delete At(i);
    delete segments_;
    segments_ = nullptr;
  }
  delete default_;
  default_ = nullptr;
}

template <typename A, typename T>
void TSegmentArray<A, T>::AddStats(const A* segment) {
  if (segment == nullptr)
    return;
  ++segment_count_;
  total_capacity_ += segment->GetCapacity();
  total_allocated_ += segment->GetAllocated();
  total_length_ += segment->GetLength();
  if (segment->GetFlag4()) {
    ++reserved_count_;
    reserved_capacity_ += segment->GetCapacity();
    reserved_allocated_ += segment->GetAllocated();
  }
  if (reserved_capacity_ > max_free_)
    UnreserveFromEnd(reserved_capacity_ - max_free_);
}

template <typename A, typename T>
void TSegmentArray<A, T>::SubStats(const A* segment) {
  if (segment == nullptr)
    return;
  --segment_count_;
  total_capacity_ -= segment->GetCapacity();
  total_allocated_ -= segment->GetAllocated();
  total_length_ -= segment->GetLength();
  if (segment->GetFlag4()) {
    --reserved_count_;
    reserved_capacity_ -= segment->GetCapacity();
    reserved_allocated_ -= segment->GetAllocated();
  }
}

template <typename A, typename T>
void TSegmentArray<A, T>::UnreserveFromEnd(uint64_t excess) {
  // The reserved segments lead the list; the first one always stays reserved. A segment
  // leaves the reserved figures whole, so they keep matching the reserved segments.
  uint32_t limit = std::min(segments_->GetCount(), reserved_count_);
  for (uint32_t i = limit; i-- > 1 && excess > 0;) {
    A* segment = At(i);
    if (segment == nullptr || !segment->GetFlag4() || segment->IsLocked())
      continue;
    uint64_t capacity = segment->GetCapacity();
    segment->SetFlag4(false);
    --reserved_count_;
    reserved_capacity_ -= capacity;
    reserved_allocated_ -= segment->GetAllocated();
    excess -= std::min(capacity, excess);
  }
}

template <typename A, typename T>
void TSegmentArray<A, T>::UnreserveCount(uint32_t n) {
  for (uint32_t i = segments_->GetCount(); i-- > 0 && n > 0;) {
    A* segment = At(i);
    if (segment == nullptr || !segment->GetFlag4() || segment->IsLocked())
      continue;
    SubStats(segment);
    segment->SetFlag4(false);
    AddStats(segment);
    --n;
  }
}

template <typename A, typename T>
A* TSegmentArray<A, T>::NewSegment(const A* source) const {
  if (source == nullptr)
    source = default_;
  if (source == nullptr)
    RaiseListError(kLibSegNoDefault);
  if (source->IsLocked())
    RaiseListError(kLibSegLocked);
  A* segment = new A(0, nullptr, 0, kNoMax, kArrayDefaultGranularity, false, 0);
  try {
    segment->Assign(*source);
  } catch (...) {
    delete segment;
    throw;
  }
  return segment;
}

template <typename A, typename T>
void TSegmentArray<A, T>::CheckAddable(const A* segment) const {
  if (segment->IsLocked())
    RaiseListError(kLibSegLocked);
  if (max_size_ != kNoMax && total_capacity_ + segment->GetCapacity() > max_size_)
    RaiseListError(kLibSegMaxSize);
}

template <typename A, typename T>
void TSegmentArray<A, T>::Put(uint32_t index, A* segment, bool insert) {
  CheckAddable(segment);
  if (insert) {
    if (segments_->Insert(static_cast<int>(index), segment) < 0)
      RaiseListError(kLibListAtMaxSize);
  } else {
    segments_->SetItem(static_cast<int>(index), segment);
  }
  AddStats(segment);
}

template <typename A, typename T>
A* TSegmentArray<A, T>::AddNew(uint32_t index, const A* source) {
  A* segment = NewSegment(source);
  try {
    Put(index, segment, true);
  } catch (...) {
    delete segment;
    throw;
  }
  return segment;
}

template <typename A, typename T>
void TSegmentArray<A, T>::CheckRange(uint32_t index, uint32_t end) const {
  if (index > end || end > segments_->GetCount())
    RaiseListError(kLibSegInvalidIndex);
}

template <typename A, typename T>
void TSegmentArray<A, T>::CheckUnlocked(uint32_t index, uint32_t end) const {
  for (uint32_t i = index; i < end; ++i) {
    const A* segment = At(i);
    if (segment != nullptr && segment->IsLocked())
      RaiseListError(kLibSegLocked);
  }
}

template <typename A, typename T>
template <typename F>
auto TSegmentArray<A, T>::Change(A* segment, F&& change) {
  SubStats(segment);
  try {
    auto result = change();
    AddStats(segment);
    return result;
  } catch (...) {
    AddStats(segment);
    throw;
  }
}

template <typename A, typename T>
uint32_t TSegmentArray<A, T>::SetReservedCount(uint32_t n) {
  uint32_t old = reserved_count_;
  if (n > reserved_count_) {
    uint32_t missing = n - reserved_count_;
    for (uint32_t i = 0; i < segments_->GetCount() && missing > 0; ++i) {
      A* segment = At(i);
      if (segment == nullptr || segment->GetFlag4() || segment->IsLocked())
        continue;
      Change(segment, [&] { return segment->SetFlag4(true); });
      --missing;
    }
    for (; missing > 0; --missing) {
      A* segment = NewSegment(nullptr);
      segment->SetFlag4(true);
      try {
        Put(segments_->GetCount(), segment, true);
      } catch (...) {
        delete segment;
        throw;
      }
    }
  } else if (n < reserved_count_) {
    UnreserveCount(reserved_count_ - n);
  }
  return old;
}

template <typename A, typename T>
uint32_t TSegmentArray<A, T>::SetSegmentCount(uint32_t n, bool free) {
  uint32_t old = segment_count_;
  if (n > segment_count_) {
    for (uint32_t k = n - segment_count_; k > 0; --k)
      AddNew(segments_->GetCount(), nullptr);
  } else if (n < segment_count_) {
    DeleteSegments(n, segments_->GetCount() - std::min(n, segments_->GetCount()), free);
  }
  return old;
}

template <typename A, typename T>
void TSegmentArray<A, T>::SetMaxFree(uint32_t n) {
  max_free_ = n;
  if (reserved_capacity_ > n)
    UnreserveFromEnd(reserved_capacity_ - n);
}

template <typename A, typename T>
void TSegmentArray<A, T>::SetMaxSize(uint32_t max_size) {
  // Capacity above the new max is released from the end.
  if (max_size < max_size_ && total_capacity_ > max_size)
    ShrinkCapacity(total_capacity_ - max_size);
  max_size_ = max_size;
}

template <typename A, typename T>
void TSegmentArray<A, T>::ShrinkCapacity(uint64_t difference) {
  if (total_capacity_ <= difference)
    return;
  uint64_t left = difference;
  for (uint32_t i = segments_->GetCount(); i-- > 0 && left > 0;) {
    A* segment = At(i);
    if (segment == nullptr || segment->IsLocked())
      continue;
    uint64_t capacity = segment->GetCapacity();
    if (capacity == 0)
      continue;
    if (left >= capacity) {
      if (segment->GetLength() != 0)
        RaiseListError(kLibSegCannotFree);
      SubStats(segment);
      segments_->Delete(static_cast<int>(i));
      delete segment;
      left -= capacity;
      continue;
    }
    uint32_t keep = std::min(static_cast<uint32_t>(capacity - left), segment->GetMaxSize());
    if (segment->GetLength() > keep)
      RaiseListError(kLibSegCannotFree);
    Change(segment, [&] { return segment->Reserve(keep); });
    // Rounding to the granularity may keep a little more than asked for.
    uint64_t now = segment->GetCapacity();
    left -= std::min(left, capacity > now ? capacity - now : 0);
  }
}

template <typename A, typename T>
void TSegmentArray<A, T>::SetDefaultSegment(A* segment, bool delete_old) {
  if (segment != nullptr && segment->IsLocked())
    RaiseListError(kLibSegLocked);
  A* old = default_;
  default_ = segment;
  if (delete_old && old != segment)
    delete old;
}

template <typename A, typename T>
void TSegmentArray<A, T>::AddSegments(A* segment, uint32_t count) {
  if (count == 0)
    return;
  uint32_t added = 0;
  if (segment != nullptr) {
    Put(segments_->GetCount(), segment, true);
    added = 1;
  }
  for (; added < count; ++added)
    AddNew(segments_->GetCount(), segment);
}

template <typename A, typename T>
void TSegmentArray<A, T>::InsertSegments(uint32_t index, A* segment, uint32_t end) {
  if (index > segments_->GetCount() || end < index)
    RaiseListError(kLibSegInvalidIndex);
  uint32_t position = index;
  if (segment != nullptr && position < end)
    Put(position++, segment, true);
  for (; position < end; ++position)
    AddNew(position, segment);
}

template <typename A, typename T>
void TSegmentArray<A, T>::DeleteSegments(uint32_t index, uint32_t count, bool free) {
  uint32_t list_count = segments_->GetCount();
  if (index >= list_count)
    return;
  uint32_t end = ClampToU32(std::min<uint64_t>(uint64_t{index} + count, list_count));
  CheckUnlocked(index, end);
  for (uint32_t i = end; i-- > index;) {
    A* segment = static_cast<A*>(segments_->Delete(static_cast<int>(i)));
    SubStats(segment);
    if (free)
      delete segment;
  }
}

template <typename A, typename T>
A* TSegmentArray<A, T>::GetSegment(int index) const {
  int count = static_cast<int>(segments_->GetCount());
  if (index == -1)
    index = count - 1;
  if (index < 0 || index >= count)
    RaiseListError(kLibSegInvalidIndex);
  return At(static_cast<uint32_t>(index));
}

template <typename A, typename T>
A* TSegmentArray<A, T>::LockSegment(int index) {
  A* segment = GetSegment(index);
  if (segment == nullptr)
    RaiseListError(kLibSegInvalidIndex);
  segment->Lock(true);
  SubStats(segment);
  return segment;
}

template <typename A, typename T>
void TSegmentArray<A, T>::UnlockSegment(A* segment) {
  if (segment == nullptr)
    RaiseListError(kLibInvalidParameter);
  segment->Lock(false);
  AddStats(segment);
}

template <typename A, typename T>
void TSegmentArray<A, T>::ReplaceSegments(uint32_t index, A* segment, uint32_t end, bool free) {
  CheckRange(index, end);
  if (index == end)
    return;
  CheckUnlocked(index, end);
  if (segment != nullptr && segment->IsLocked())
    RaiseListError(kLibSegLocked);
  for (uint32_t i = index; i < end; ++i) {
    A* fresh = i == index && segment != nullptr ? segment : NewSegment(nullptr);
    A* old = At(i);
    SubStats(old);
    try {
      Put(i, fresh, false);
    } catch (...) {
      AddStats(old);
      if (fresh != segment)
        delete fresh;
      throw;
    }
    if (free)
      delete old;
  }
}

template <typename A, typename T>
void TSegmentArray<A, T>::DetachSegments(uint32_t index, uint32_t end, bool free) {
  CheckRange(index, end);
  CheckUnlocked(index, end);
  for (uint32_t i = index; i < end; ++i) {
    A* segment = At(i);
    if (segment == nullptr)
      continue;
    SubStats(segment);
    segments_->SetItem(static_cast<int>(i), nullptr);
    if (free)
      delete segment;
  }
}

template <typename A, typename T>
uint32_t TSegmentArray<A, T>::AppendTo(uint32_t index, const T* data, uint32_t count) {
  A* segment = At(index);
  if (segment->IsLocked())
    RaiseListError(kLibSegLocked);
  if (count == 0)
    return 0;
  return Change(segment, [&] { return segment->Append(data, count); });
}

template <typename A, typename T>
uint32_t TSegmentArray<A, T>::WriteFrom(uint32_t index, const T* data, uint32_t count) {
  uint32_t written = 0;
  for (uint32_t i = index; written < count; ++i) {
    bool fresh = true;
    if (i >= segments_->GetCount()) {
      AddNew(segments_->GetCount(), nullptr);
      i = segments_->GetCount() - 1;
    } else if (At(i) == nullptr) {
      A* segment = NewSegment(nullptr);
      try {
        Put(i, segment, false);
      } catch (...) {
        delete segment;
        throw;
      }
    } else {
      fresh = false;
    }
    uint32_t n = AppendTo(i, data + written, count - written);
    // A default segment without room would make new segments for ever.
    if (n == 0 && fresh)
      RaiseListError(kLibInvalidParameter);
    written += n;
  }
  return written;
}

template <typename A, typename T>
uint32_t TSegmentArray<A, T>::Write(const T* data, uint32_t count) {
  if (count == 0)
    return 0;
  if (data == nullptr)
    RaiseListError(kLibArrayInvalidBuffer);
  uint32_t start = 0;
  for (uint32_t i = segments_->GetCount(); i-- > 0;) {
    if (At(i) != nullptr && At(i)->GetLength() != 0) {
      start = i;
      break;
    }
  }
  return WriteFrom(start, data, count);
}

template <typename A, typename T>
uint64_t TSegmentArray<A, T>::ContentLength() const {
  uint64_t total = 0;
  for (uint32_t i = 0; i < segments_->GetCount(); ++i)
    total += At(i) ? At(i)->GetLength() : 0;
  return total;
}

template <typename A, typename T>
uint32_t TSegmentArray<A, T>::InsertBytes(const T* data, uint64_t position, uint32_t count) {
  if (count == 0)
    return 0;
  if (data == nullptr)
    RaiseListError(kLibArrayInvalidBuffer);
  if (position >= ContentLength())
    return Write(data, count);
  // The segment that holds the byte at `position`.
  uint32_t index = 0;
  uint64_t start = 0;
  for (;; ++index) {
    const A* segment = At(index);
    uint32_t length = segment ? segment->GetLength() : 0;
    if (position < start + length)
      break;
    start += length;
  }
  A* segment = At(index);
  if (segment->IsLocked())
    RaiseListError(kLibSegLocked);
  uint32_t offset = static_cast<uint32_t>(position - start);
  if (Change(segment, [&] { return segment->InsertAt(data, offset, count); }) == count)
    return count;
  // No room: the segment's tail moves into a copy of it behind it before anything changes,
  // then the bytes fill the segment and new segments in between.
  A* tail = NewSegment(segment);
  tail->DeleteRange(0, offset);
  try {
    Put(index + 1, tail, true);
  } catch (...) {
    delete tail;
    throw;
  }
  Change(segment, [&] { return segment->SetLength(offset); });
  uint32_t written = AppendTo(index, data, count);
  for (uint32_t i = index + 1; written < count; ++i) {
    AddNew(i, nullptr);
    uint32_t n = AppendTo(i, data + written, count - written);
    if (n == 0)
      RaiseListError(kLibInvalidParameter);
    written += n;
  }
  return count;
}

template <typename A, typename T>
int64_t TSegmentArray<A, T>::DeleteBytes(uint64_t position, uint32_t count) {
  uint64_t content = ContentLength();
  if (position > content)
    return -1;
  uint64_t end = std::min(position + count, content);
  // Every segment touched must be free before any byte goes.
  uint64_t start = 0;
  for (uint32_t i = 0; i < segments_->GetCount(); ++i) {
    const A* segment = At(i);
    uint32_t length = segment ? segment->GetLength() : 0;
    if (length && start < end && position < start + length && segment->IsLocked())
      RaiseListError(kLibSegLocked);
    start += length;
  }
  start = 0;
  for (uint32_t i = 0; i < segments_->GetCount() && start < end; ++i) {
    A* segment = At(i);
    uint32_t length = segment ? segment->GetLength() : 0;
    if (length && position < start + length) {
      uint64_t from = std::max(position, start) - start;
      uint64_t to = std::min(end, start + length) - start;
      Change(segment, [&] {
        return segment->DeleteRange(static_cast<uint32_t>(from), static_cast<uint32_t>(to - from));
      });
    }
    start += length;
  }
  return static_cast<int64_t>(position + count - end);
}

template <typename A, typename T>
uint64_t TSegmentArray<A, T>::AssignString(const T* text, uint32_t length) {
  if (length == 0)
    length = TextLength(text);
  if (length != 0 && text == nullptr)
    RaiseListError(kLibArrayInvalidBuffer);
  CheckUnlocked(0, segments_->GetCount());
  ClearAll();
  uint32_t written = 0;
  uint32_t last = segments_->GetCount();
  for (uint32_t i = 0; i < segments_->GetCount() && written < length; ++i) {
    A* segment = At(i);
    if (segment == nullptr)
      continue;
    last = i;
    // Each segment takes what fits its present capacity; only the last one may grow.
    bool grow = segment->SetAutoGrow(false);
    try {
      written += AppendTo(i, text + written, length - written);
    } catch (...) {
      segment->SetAutoGrow(grow);
      throw;
    }
    segment->SetAutoGrow(grow);
  }
  if (written < length)
    WriteFrom(last, text + written, length - written);
  return total_length_;
}

template <typename A, typename T>
void TSegmentArray<A, T>::ClearAll() {
  for (uint32_t i = 0; i < segments_->GetCount(); ++i) {
    A* segment = At(i);
    if (segment == nullptr)
      continue;
    if (segment->IsLocked())
      segment->SetLength(0);
    else
      Change(segment, [&] { return segment->SetLength(0); });
  }
}

template <typename A, typename T>
uint32_t TSegmentArray<A, T>::ReadAt(uint64_t position,
                                     uint32_t count,
                                     T* destination,
                                     bool terminate) const {
  if (destination == nullptr)
    RaiseListError(kLibArrayInvalidBuffer);
  uint32_t copied = 0;
  uint64_t start = 0;
  T terminator = 0;
  for (uint32_t i = 0; i < segments_->GetCount(); ++i) {
    const A* segment = At(i);
    if (segment == nullptr)
      continue;
    terminator = segment->GetTerminator();
    uint32_t length = segment->GetLength();
    if (copied < count && position < start + length) {
      uint32_t from = static_cast<uint32_t>(std::max(position, start) - start);
      copied += segment->CopyOut(from, count - copied, destination + copied, false);
    }
    start += length;
  }
  if (terminate)
    destination[copied] = terminator;
  return copied;
}

template <typename A, typename T>
void TSegmentArray<A, T>::FreeAll() {
  CheckUnlocked(0, segments_->GetCount());
  for (uint32_t i = 0; i < segments_->GetCount(); ++i)
    delete At(i);
  segments_->FreeArray();
  reserved_count_ = segment_count_ = 0;
  reserved_capacity_ = reserved_allocated_ = 0;
  total_capacity_ = total_allocated_ = total_length_ = 0;
}

template <typename A, typename T>
void TSegmentArray<A, T>::Compact() {
  uint32_t count = segments_->GetCount();
  for (uint32_t i = reserved_count_; i < count; ++i) {
    const A* segment = At(i);
    if (segment != nullptr && segment->GetLength() == 0 && segment->IsLocked())
      RaiseListError(kLibSegLocked);
  }
  for (uint32_t i = count; i-- > reserved_count_;) {
    A* segment = At(i);
    if (segment != nullptr && segment->GetLength() != 0)
      continue;
    segments_->Delete(static_cast<int>(i));
    SubStats(segment);
    delete segment;
  }
}

template <typename A, typename T>
void TSegmentArray<A, T>::Defragment() {
  CheckUnlocked(0, segments_->GetCount());
  for (uint32_t i = segments_->GetCount(); i-- > 0;) {
    if (At(i) == nullptr)
      segments_->Delete(static_cast<int>(i));
  }
  for (uint32_t i = 0; i + 1 < segments_->GetCount(); ++i) {
    A* target = At(i);
    uint32_t j = i + 1;
    while (j < segments_->GetCount() && target->GetCapacity() > target->GetLength()) {
      A* source = At(j);
      uint32_t n = std::min(target->GetCapacity() - target->GetLength(), source->GetLength());
      if (n != 0) {
        // Only the room the target has now: it does not grow here.
        bool grow = target->SetAutoGrow(false);
        Change(target, [&] { return target->Append(source->GetBuffer(), n); });
        target->SetAutoGrow(grow);
        Change(source, [&] { return source->DeleteRange(0, n); });
      }
      if (source->GetLength() != 0)
        break;
      if (source->GetFlag4()) {
        ++j;
        continue;
      }
      segments_->Delete(static_cast<int>(j));
      SubStats(source);
      delete source;
    }
  }
}

template class TSegmentArray<TArray<unsigned char>, unsigned char>;
template class TSegmentArray<TArray<char>, char>;

}  // namespace pdf
