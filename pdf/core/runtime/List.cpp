// The list family: the base list and the string list.
#include "pdf/core/runtime/List.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/ListDump.h"
#include "platform/win/Descriptor.h"

namespace pdf {
namespace {

constexpr int kNotFound = -1;
void* const kNoItem = reinterpret_cast<void*>(static_cast<intptr_t>(-1));

// `index`, or for -1 the first position of `item` among the `count` items (an error when it is
// absent).
int PositionOf(void* const* items, uint32_t count, const void* item, int index) {
  if (index != -1)
    return index;
  void* const* end = items + count;
  void* const* it = std::find(items, end, item);
  if (it == end)
    RaiseListError(kLibIndexOutOfLimits);
  return static_cast<int>(it - items);
}

}  // namespace

bool WriteText(int fd, const char* text) {
  return win::WriteAll(fd, text);
}

int OpenDump(const char* file_name, int append) {
  if (file_name == nullptr)
    return -1;
  return open(file_name, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
}

int FormatDumpLine(char* buffer, int length, const char* format, ...) {
  if (buffer == nullptr || length <= 0)
    return 0;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, static_cast<size_t>(length), format, args);
  va_end(args);
  // vsnprintf answers the length it wanted; the buffer holds at most length - 1 of it.
  return std::clamp(n, 0, length - 1);
}

// ---- TList ----

TList::TList(uint32_t step,
             uint32_t max_count,
             CompareFn compare,
             uint32_t flags,
             uint32_t initial_capacity)
    : flags_(flags & ~kListSorted), max_count_(max_count), compare_(compare) {
  if (max_count != kNoMax)
    flags_ |= kListLimited;
  if (initial_capacity != 0) {
    step_ = initial_capacity;
    Grow();
  }
  step_ = step;
}

TList::~TList() {
  FreeItems();
  FreeArray();
  ReleaseName();
}

void TList::ReleaseName() {
  TLibFree(name_);
  name_ = nullptr;
}

int TList::Compare(const void* item, const void* key) {
  ++compare_count_;
  return compare_(item, key, user_data_);
}

void TList::CheckIndex(int index) const {
  if (index < 0 || static_cast<uint32_t>(index) >= count_)
    RaiseListError(kLibIndexOutOfLimits);
}

void TList::Reallocate(uint32_t new_capacity) {
  void** items = nullptr;
  if (new_capacity != 0) {
    items = static_cast<void**>(TLibAlloc(sizeof(void*) * size_t{new_capacity}));
    uint32_t keep = std::min(count_, new_capacity);
    if (keep)
      std::memcpy(items, items_, sizeof(void*) * keep);
    std::memset(items + keep, 0, sizeof(void*) * (new_capacity - keep));
  }
  TLibFree(items_);
  items_ = items;
  capacity_ = new_capacity;
  count_ = std::min(count_, new_capacity);
}

int TList::Expand(uint32_t new_capacity) {
  if (capacity_ == max_count_) {
    if (flags_ & kListStrict)
      RaiseListError(kLibListAtMaxSize);
    return 0;
  }
  if (new_capacity < capacity_)
    return 0;
  Reallocate(std::min(new_capacity, max_count_));
  return 1;
}

int TList::Grow() {
  if (capacity_ == max_count_) {
    if (flags_ & kListStrict)
      RaiseListError(kLibListAtMaxSize);
    return 0;
  }
  if (step_ == 0)
    RaiseListError(kLibStepZero);
  uint64_t wanted = uint64_t{capacity_} + step_;
  Reallocate(static_cast<uint32_t>(std::min<uint64_t>(wanted, max_count_)));
  return 1;
}

void TList::FitToMax() {
  Reallocate(max_count_);
}

int TList::FindNext(SSearchRec* record, int no_wrap) {
  if (count_ == 0)
    RaiseListError(kLibIndexOutOfLimits);
  uint32_t start = record->index < 0 || static_cast<uint32_t>(record->index) >= count_
                       ? 0
                       : static_cast<uint32_t>(record->index);
  for (uint32_t i = start; i < count_; ++i) {
    if (items_[i] == record->item) {
      record->index = static_cast<int>(i);
      return record->index;
    }
  }
  return no_wrap ? kNotFound : FindPrev(record, 1);
}

int TList::FindPrev(SSearchRec* record, int no_wrap) {
  if (count_ == 0)
    RaiseListError(kLibIndexOutOfLimits);
  int start = record->index < 0 ? static_cast<int>(count_) - 1
                                : std::min(record->index, static_cast<int>(count_) - 1);
  for (int i = start; i >= 0; --i) {
    if (items_[i] == record->item) {
      record->index = i;
      return i;
    }
  }
  return no_wrap ? kNotFound : FindNext(record, 1);
}

int TList::SearchByCompare(const void* key, int start, int forward) {
  if (compare_ == nullptr)
    RaiseListError(kLibCompareNotAssigned);
  if (forward) {
    for (int i = std::max(start, 0); static_cast<uint32_t>(i) < count_; ++i)
      if (Compare(items_[i], key) == 0)
        return i;
  } else {
    for (int i = std::min(start, static_cast<int>(count_) - 1); i >= 0; --i)
      if (Compare(items_[i], key) == 0)
        return i;
  }
  return kNotFound;
}

void TList::FreeAllItems() {
  for (uint32_t i = 0; i < count_; ++i) {
    TLibFree(items_[i]);
    items_[i] = nullptr;
  }
  Clear();
}

void TList::Reset() {
  count_ = capacity_ = step_ = 0;
  items_ = nullptr;
  format_ = nullptr;
  format_length_ = 0;
  size_of_ = nullptr;
  flags_ &= ~(kListLimited | kListBounded | kListSorted);
  max_count_ = 0;
  tag_ = compare_count_ = 0;
  last_added_ = nullptr;
  user_word_ = 0;
  compare_ = nullptr;
  user_data_ = nullptr;
  name_ = nullptr;
}

uint32_t TList::CopyItems(const TList* other, int with_items) {
  items_ = capacity_ ? static_cast<void**>(TLibAlloc(sizeof(void*) * size_t{capacity_})) : nullptr;
  if (items_)
    std::memset(items_, 0, sizeof(void*) * capacity_);
  if (with_items && items_ && other->items_)
    std::memcpy(items_, other->items_, sizeof(void*) * std::min(count_, capacity_));
  return count_;
}

TList* TList::CloneFrom(const TList* other, CloneFn clone) {
  if (other == nullptr)
    return nullptr;
  if (other == this)
    return this;
  Assign(other, 0);
  flags_ &= ~kListNotOwner;
  for (uint32_t i = 0; i < count_; ++i)
    items_[i] = clone(other->items_[i]);
  return this;
}

TList* TList::Assign(const TList* other, int with_items) {
  if (other == nullptr)
    return nullptr;
  if (other == this)
    return this;
  FreeItemsAndArray();
  ReleaseName();
  flags_ = other->flags_ | kListNotOwner;
  count_ = other->count_;
  capacity_ = other->capacity_;
  step_ = other->step_;
  max_count_ = other->max_count_;
  format_ = other->format_;
  compare_ = other->compare_;
  last_added_ = other->last_added_;
  user_word_ = other->user_word_;
  user_data_ = other->user_data_;
  CopyItems(other, with_items);
  SetName(other->name_);
  return this;
}

uint32_t TList::SetMaxCount(uint32_t max, int bounded) {
  if (max < count_)
    RaiseListError(kLibRequiredMaxBelowCount);
  uint32_t old = max_count_;
  max_count_ = max;
  flags_ |= kListLimited;
  if (bounded)
    flags_ |= kListBounded;
  else
    flags_ &= ~kListBounded;
  if (bounded && max < old)
    FitToMax();
  return old;
}

uint32_t TList::ClearMaxCount() {
  uint32_t old = max_count_;
  max_count_ = kNoMax;
  flags_ &= ~(kListLimited | kListBounded);
  return old;
}

int TList::SetBounded(int on) {
  if (on && !(flags_ & kListLimited))
    RaiseListError(kLibBoundedNeedsMax);
  int old = IsBounded();
  if (on)
    flags_ |= kListBounded;
  else
    flags_ &= ~kListBounded;
  return old;
}

int TList::SetOwnsItems(int owns) {
  int old = IsNotOwner();
  if (owns)
    flags_ &= ~kListNotOwner;
  else
    flags_ |= kListNotOwner;
  return old;
}

int TList::GetFreeRoom() const {
  return IsBounded() ? static_cast<int>(max_count_ - count_) : -1;
}

void* TList::GetItem(int index) const {
  CheckIndex(index);
  return items_[index];
}

void* TList::GetItemOrNull(int index) const {
  if (index < 0 || static_cast<uint32_t>(index) >= count_)
    return nullptr;
  return items_[index];
}

void* TList::SetItem(int index, void* item) {
  CheckIndex(index);
  void* old = items_[index];
  items_[index] = item;
  last_added_ = item;
  return old;
}

void* TList::SetItemGrow(int index, void* item) {
  if (index >= 0 && static_cast<uint32_t>(index) >= count_)
    AddN(nullptr, static_cast<uint32_t>(index) - count_ + 1);
  return SetItem(index, item);
}

void* TList::NextNonNull(int* position) const {
  for (int i = std::max(*position, 0); static_cast<uint32_t>(i) < count_; ++i) {
    if (items_[i]) {
      *position = i;
      return items_[i];
    }
  }
  *position = static_cast<int>(count_);
  return kNoItem;
}

uint32_t TList::SetStep(uint32_t step) {
  return std::exchange(step_, step);
}

uint32_t TList::AddList(const TList* other) {
  for (uint32_t i = 0; other && i < other->count_; ++i)
    Add(other->items_[i]);
  return count_;
}

int TList::Append(void* item) {
  if (count_ == capacity_ && Grow() == 0)
    return -1;
  items_[count_] = item;
  last_added_ = item;
  return static_cast<int>(count_++);
}

int TList::Add(void* item) {
  return Append(item);
}

uint32_t TList::AddN(void* item, uint32_t n) {
  uint32_t old = count_;
  for (uint32_t i = 0; i < n; ++i)
    Add(item);
  return old;
}

int TList::Insert(int index, void* item) {
  if (index < 0 || static_cast<uint32_t>(index) > count_)
    RaiseListError(kLibIndexOutOfLimits);
  if (count_ == capacity_ && Grow() == 0)
    return -1;
  std::memmove(items_ + index + 1, items_ + index, sizeof(void*) * (count_ - index));
  items_[index] = item;
  last_added_ = item;
  ++count_;
  return index;
}

void TList::InsertN(int index, void* item, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    Insert(index, item);
}

void* TList::Delete(int index) {
  CheckIndex(index);
  void* item = items_[index];
  std::memmove(items_ + index, items_ + index + 1, sizeof(void*) * (count_ - index - 1));
  items_[--count_] = nullptr;
  return item;
}

void TList::DeleteN(int index, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    Delete(index);
}

void* TList::Pop() {
  if (count_ == 0)
    RaiseListError(kLibListEmpty);
  void* item = items_[--count_];
  items_[count_] = nullptr;
  return item;
}

void TList::PopN(uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    Pop();
}

void* TList::Last() const {
  if (count_ == 0)
    RaiseListError(kLibListEmpty);
  return items_[count_ - 1];
}

int TList::SetLast(void* item) {
  if (count_ == 0)
    RaiseListError(kLibListEmpty);
  items_[count_ - 1] = item;
  last_added_ = item;
  return static_cast<int>(count_ - 1);
}

void* TList::NextOf(const void* item, int index) const {
  const int at = PositionOf(items_, count_, item, index);
  CheckIndex(at);
  return static_cast<uint32_t>(at) + 1 < count_ ? items_[at + 1] : kNoItem;
}

void* TList::PrevOf(const void* item, int index) const {
  const int at = PositionOf(items_, count_, item, index);
  CheckIndex(at);
  return at > 0 ? items_[at - 1] : kNoItem;
}

void TList::FreeArray() {
  TLibFree(items_);
  items_ = nullptr;
  count_ = capacity_ = 0;
}

void TList::NullAll() {
  for (uint32_t i = 0; i < count_; ++i)
    SetItem(static_cast<int>(i), nullptr);
}

void TList::FreeItems() {
  if (flags_ & kListNotOwner)
    return;
  FreeAllItems();
}

void TList::FreeItemsAndArray() {
  FreeItems();
  FreeArray();
}

void TList::FreeItemsAndClear() {
  FreeItems();
  Clear();
}

int TList::IndexOf(const void* item, int start, int forward, int use_compare) {
  if (count_ == 0)
    return kNotFound;
  if (start == -1) {
    start = static_cast<int>(count_) - 1;
    forward = 0;
  }
  if (start < 0 || static_cast<uint32_t>(start) >= count_)
    RaiseListError(kLibIndexOutOfLimits);
  if (use_compare)
    return SearchByCompare(item, start, forward);
  if (forward) {
    for (uint32_t i = static_cast<uint32_t>(start); i < count_; ++i)
      if (items_[i] == item)
        return static_cast<int>(i);
  } else {
    for (int i = start; i >= 0; --i)
      if (items_[i] == item)
        return i;
  }
  return kNotFound;
}

int TList::IndexOfWith(const void* item, int start, int forward, CompareFn compare) {
  CompareFn saved = compare_;
  if (compare)
    compare_ = compare;
  int result;
  try {
    result = IndexOf(item, start, forward, compare != nullptr);
  } catch (...) {
    compare_ = saved;
    throw;
  }
  compare_ = saved;
  return result;
}

void** TList::ItemPtr(int index) {
  CheckIndex(index);
  return items_ + index;
}

SSearchRec* TList::GetSearchRec(int index, SSearchRec* record) {
  CheckIndex(index);
  if (record == nullptr)
    record = new SSearchRec;
  record->item = items_[index];
  record->index = index;
  return record;
}

int TList::FindFrom(SSearchRec* record, int forward) {
  return forward ? FindNext(record, 0) : FindPrev(record, 0);
}

void TList::FreeSearchRec(SSearchRec* record) {
  if (record == nullptr)
    RaiseListError(kLibInvalidParameter);
  delete record;
}

int TList::FormatItem(char* buffer, int index) {
  CheckIndex(index);
  if (format_ == nullptr)
    RaiseListError(kLibPrintNotAssigned);
  return format_(buffer, format_length_, items_[index], index);
}

void TList::DumpToFd(int fd, int line_length) {
  std::vector<char> buffer(static_cast<size_t>(std::max(format_length_, 0)) + 2);
  int running = 0;
  try {
    for (uint32_t i = 0; i < count_; ++i) {
      buffer[0] = 0;
      int n = FormatItem(buffer.data(), static_cast<int>(i));
      n = std::clamp(n, 0, std::max(format_length_, 0));
      buffer[static_cast<size_t>(n)] = 0;
      if (line_length == -1 || running + n > line_length) {
        buffer[static_cast<size_t>(n++)] = '\n';
        running = 0;
      }
      if (!win::WriteAll(fd, std::string_view(buffer.data(), static_cast<size_t>(n))))
        throw TException(0, "write");
      running += n;
    }
  } catch (const TException&) {
    WriteText(fd, "Error during file writing was encountered");
  }
}

void TList::DumpToFile(const char* file_name, int line_length, int buffer_length, int append) {
  format_length_ = buffer_length;
  if (format_ == nullptr)
    RaiseListError(kLibPrintNotAssigned);
  int fd = OpenDump(file_name, append);
  if (fd < 0)
    return;
  DumpToFd(fd, line_length);
  close(fd);
}

FormatFn TList::SetFormatter(FormatFn callback) {
  return std::exchange(format_, callback);
}

CompareFn TList::SetCompare(CompareFn callback) {
  return std::exchange(compare_, callback);
}

SizeFn TList::SetSizeOf(SizeFn callback) {
  return std::exchange(size_of_, callback);
}

void TList::SetName(const char* text) {
  if (text == nullptr)
    return;
  size_t length = std::strlen(text);
  char* copy = static_cast<char*>(TLibAlloc(length + 1));
  std::memcpy(copy, text, length + 1);
  // The old name is released here rather than leaked; Assign releases it first anyway.
  TLibFree(name_);
  name_ = copy;
}

void TList::Swap(int i, int j) {
  CheckIndex(i);
  CheckIndex(j);
  std::swap(items_[i], items_[j]);
}

void TList::Reverse() {
  std::reverse(items_, items_ + count_);
}

void TList::MoveToFront(int index) {
  CheckIndex(index);
  std::rotate(items_, items_ + index, items_ + index + 1);
}

void* TList::PushFront(void* item) {
  void* dropped = nullptr;
  if (count_ == max_count_ && count_ > 0)
    dropped = Pop();
  Insert(0, item);
  return dropped;
}

int TList::FindOrAddMRU(void* key, void** out, CompareFn compare) {
  CompareFn saved = compare_;
  if (compare)
    compare_ = compare;
  int index;
  try {
    index = SearchByCompare(key, 0, 1);
  } catch (...) {
    compare_ = saved;
    throw;
  }
  compare_ = saved;
  if (index >= 0) {
    MoveToFront(index);
    *out = items_[0];
    return 1;
  }
  *out = PushFront(key);
  return 0;
}

size_t TList::MemSize() const {
  size_t size = sizeof(*this) + sizeof(void*) * capacity_;
  if (size_of_)
    for (uint32_t i = 0; i < count_; ++i)
      size += static_cast<size_t>(std::max(size_of_(items_[i]), 0));
  return size;
}

// ---- TStringList ----

TStringList::TStringList(uint32_t step, uint32_t max_count, CompareFn compare)
    : TList(step, max_count, compare, 0, 0) {}

TStringList::~TStringList() {
  // The texts come from the standard heap; release them here so ~TList finds none.
  TStringList::FreeAllItems();
}

void TStringList::FreeAllItems() {
  for (uint32_t i = 0; i < count_; ++i) {
    delete[] static_cast<char*>(items_[i]);
    items_[i] = nullptr;
  }
  Clear();
}

void TStringList::AddText(const char* text, size_t length) {
  char* copy = new char[length + 1];
  std::memcpy(copy, text, length);
  copy[length] = 0;
  if (Append(copy) < 0)
    delete[] copy;
}

void TStringList::AddString(const char* text) {
  AddText(text, std::strlen(text));
}

void TStringList::InsertString(int index, const char* text) {
  size_t length = std::strlen(text);
  char* copy = new char[length + 1];
  std::memcpy(copy, text, length + 1);
  try {
    if (Insert(index, copy) < 0)
      delete[] copy;
  } catch (...) {
    delete[] copy;
    throw;
  }
}

int TStringList::IndexOfString(const char* text) const {
  for (uint32_t i = 0; i < count_; ++i)
    if (items_[i] && std::strcmp(static_cast<const char*>(items_[i]), text) == 0)
      return static_cast<int>(i);
  return -1;
}

}  // namespace pdf
