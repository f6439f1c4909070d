// The list family: sorted and hashed lists, the list factory and the item callbacks.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/List.h"
#include "pdf/core/runtime/ListDump.h"

namespace pdf {

// ---- TSortedList ----

TSortedList::TSortedList(uint32_t step, uint32_t max_count, CompareFn compare, uint32_t flags)
    : TList(step, max_count, compare, flags, 0) {
  flags_ |= kListSorted;
}

int TSortedList::Add(void* item) {
  if (!IsSorted())
    return Append(item);
  if (count_ == capacity_ && Grow() == 0)
    return -1;
  int position;
  switch (Search(&position, item)) {
    case 0:
      return position;
    case 1:
      return Insert(position, item);
    case -1:
      return Insert(position + 1, item);
    case -2:
      return Append(item);
    default:
      return -1;
  }
}

int TSortedList::Search(int* position, const void* key) {
  if (!IsSorted())
    RaiseListError(kLibListNotSorted);
  if (compare_ == nullptr)
    RaiseListError(kLibCompareNotAssigned);
  for (;;) {
    *position = -1;
    if (count_ == 0)
      return -2;
    int64_t lo = -1;
    int64_t hi = count_ - 1;
    int64_t end = count_;
    int64_t probe = static_cast<int64_t>(static_cast<uint32_t>(hi) / 2);
    int r = Compare(items_[probe], key);
    while (end - lo > 2) {
      if (r == 0 || r == 2) {
        *position = static_cast<int>(probe);
        return r;
      }
      if (r == 1) {
        hi = end = probe;
      } else if (r == -1) {
        lo = probe;
      } else if (r == -2) {
        Delete(static_cast<int>(probe));
        --hi;
        --end;
      }
      probe = (lo + 1 + hi) / 2;
      if (probe < 0 || probe >= static_cast<int64_t>(count_))
        break;  // every candidate was deleted
      r = Compare(items_[probe], key);
    }
    if (probe < 0 || probe >= static_cast<int64_t>(count_))
      continue;
    if (r == -2) {
      Delete(static_cast<int>(probe));
      continue;
    }
    *position = static_cast<int>(probe);
    return r;
  }
}

int TSortedList::Find(const void* key) {
  int position;
  return Search(&position, key) == 0 ? position : -1;
}

void* TSortedList::FindItem(const void* key, CompareFn compare, int* position) {
  int r = compare ? SearchWith(position, key, compare) : Search(position, key);
  return r == 0 ? items_[*position] : nullptr;
}

void* TSortedList::FindItemRec(const void* key, CompareFn compare) {
  int position;
  return FindItem(key, compare, &position);
}

void* TSortedList::FindLinearWith(const void* key,
                                  CompareFn compare,
                                  int start,
                                  int forward,
                                  int* position) {
  *position = IndexOfWith(key, start, forward, compare);
  return *position >= 0 ? items_[*position] : nullptr;
}

int TSortedList::SearchInsertPos(int* position, const void* key) {
  int r = Search(position, key);
  if (r == -1)
    ++*position;
  return r;
}

int TSortedList::FindWith(const void* key, CompareFn compare) {
  CompareFn saved = SetCompare(compare);
  int result;
  try {
    result = Find(key);
  } catch (...) {
    compare_ = saved;
    throw;
  }
  compare_ = saved;
  return result;
}

int TSortedList::SearchWith(int* position, const void* key, CompareFn compare) {
  CompareFn saved = SetCompare(compare);
  int result;
  try {
    result = SearchInsertPos(position, key);
  } catch (...) {
    compare_ = saved;
    throw;
  }
  compare_ = saved;
  return result;
}

void TSortedList::Sort(CompareFn compare) {
  if (!IsSorted()) {
    CompareFn by = compare ? compare : compare_;
    if (by == nullptr)
      RaiseListError(kLibCompareNotAssigned);
    void* user = user_data_;
    std::stable_sort(items_, items_ + count_,
                     [by, user](const void* a, const void* b) { return by(a, b, user) < 0; });
  }
  MarkSorted();
}

int TSortedList::CheckSorted() {
  MarkSorted();
  if (compare_ == nullptr)
    RaiseListError(kLibCompareNotAssigned);
  for (uint32_t i = 0; i + 1 < count_; ++i) {
    if (Compare(items_[i], items_[i + 1]) == 1) {
      SetUnsorted();
      return 0;
    }
  }
  return 1;
}

// ---- THashList ----

THashList::THashList(int bits,
                     HashFn item_hash,
                     HashFn key_hash,
                     CompareFn compare,
                     CompareFn key_compare,
                     uint32_t bucket_step,
                     uint32_t flags)
    : TList(0, kNoMax, compare, flags, 0),
      item_hash_(item_hash),
      key_hash_(key_hash),
      key_compare_(key_compare),
      bucket_step_(bucket_step) {
  // 2^20 buckets is far beyond any table of the library; a larger request is a caller bug.
  if (bits < 0 || bits > 20)
    RaiseListError(kLibInvalidParameter);
  uint32_t buckets = 1u << bits;
  mask_ = buckets - 1;
  Reallocate(buckets);
  count_ = max_count_ = buckets;
  flags_ = flags | kListSorted | kListLimited;
  tag_ = 4;
}

THashList::~THashList() {
  if (!(flags_ & kListNotOwner)) {
    for (uint32_t i = 0; i < count_; ++i) {
      delete static_cast<TList*>(items_[i]);
      items_[i] = nullptr;
    }
  }
}

TList* THashList::BucketFor(int bucket) {
  TList* list = static_cast<TList*>(items_[bucket]);
  if (list == nullptr) {
    list = new TList(bucket_step_ ? bucket_step_ : 1, kNoMax, compare_, flags_ & kListNotOwner, 0);
    items_[bucket] = list;
  }
  return list;
}

int THashList::Add(void* item) {
  if (item_hash_ == nullptr)
    RaiseListError(kLibNoHashMethod);
  int bucket = static_cast<int>(static_cast<uint32_t>(item_hash_(item)) & mask_);
  TList* list = BucketFor(bucket);
  if (list->GetCount() == 0 || list->IndexOfWith(item, 0, 1, compare_) < 0) {
    if (list->Append(item) >= 0)
      ++item_count_;
  }
  return bucket;
}

int THashList::AddAlways(void* item) {
  if (item_hash_ == nullptr)
    RaiseListError(kLibNoHashMethod);
  int bucket = static_cast<int>(static_cast<uint32_t>(item_hash_(item)) & mask_);
  if (BucketFor(bucket)->Append(item) >= 0)
    ++item_count_;
  return bucket;
}

void* THashList::RemoveFrom(int bucket, const void* key, CompareFn compare) {
  TList* list = static_cast<TList*>(items_[bucket]);
  if (list == nullptr)
    return nullptr;
  last_found_ = list->GetCount() ? list->IndexOfWith(key, 0, 1, compare) : -1;
  if (last_found_ < 0)
    return nullptr;
  --item_count_;
  return list->Delete(last_found_);
}

void* THashList::Remove(const void* item) {
  if (item_hash_ == nullptr)
    RaiseListError(kLibNoHashMethod);
  return RemoveFrom(static_cast<int>(static_cast<uint32_t>(item_hash_(item)) & mask_), item,
                    compare_);
}

void* THashList::RemoveKey(const void* key) {
  if (key_hash_ == nullptr)
    RaiseListError(kLibNoHashMethod);
  return RemoveFrom(static_cast<int>(static_cast<uint32_t>(key_hash_(key)) & mask_), key,
                    key_compare_);
}

void* THashList::FindKey(const void* key) {
  if (key_hash_ == nullptr)
    RaiseListError(kLibNoHashMethod);
  TList* list = static_cast<TList*>(items_[static_cast<uint32_t>(key_hash_(key)) & mask_]);
  if (list == nullptr)
    return nullptr;
  last_found_ = list->GetCount() ? list->IndexOfWith(key, 0, 1, key_compare_) : -1;
  return last_found_ >= 0 ? list->GetItem(last_found_) : nullptr;
}

int THashList::Locate(const void* item, int* bucket, int* index) {
  if (item_hash_ == nullptr)
    RaiseListError(kLibNoHashMethod);
  *bucket = static_cast<int>(static_cast<uint32_t>(item_hash_(item)) & mask_);
  TList* list = static_cast<TList*>(items_[*bucket]);
  if (list == nullptr)
    return 0;
  *index = list->GetCount() ? list->IndexOfWith(item, 0, 1, compare_) : -1;
  return *index < 0 ? 1 : 0;
}

void THashList::AssignHash(const THashList* other) {
  if (other == nullptr || other == this)
    return;
  if (!(flags_ & kListNotOwner)) {
    for (uint32_t i = 0; i < count_; ++i) {
      delete static_cast<TList*>(items_[i]);
      items_[i] = nullptr;
    }
  }
  Assign(other, 1);
  mask_ = other->mask_;
  bucket_step_ = other->bucket_step_;
  item_hash_ = other->item_hash_;
  key_hash_ = other->key_hash_;
  key_compare_ = other->key_compare_;
  item_count_ = other->item_count_;
}

void THashList::DumpToFile(const char* file_name, int line_length, int buffer_length, int append) {
  format_length_ = buffer_length;
  int fd = OpenDump(file_name, append);
  if (fd < 0)
    return;
  int largest = 0;
  int largest_index = -1;
  char line[96];
  for (uint32_t i = 0; i < count_; ++i) {
    std::snprintf(line, sizeof line, "Item %i:\n", static_cast<int>(i));
    WriteText(fd, line);
    TList* list = static_cast<TList*>(items_[i]);
    int items = 0;
    if (list) {
      list->SetFormatter(format_);
      items = static_cast<int>(list->GetCount());
      if (items > largest) {
        largest = items;
        largest_index = static_cast<int>(i);
      }
      list->format_length_ = buffer_length;
      if (format_)
        list->DumpToFd(fd, line_length);
      lseek(fd, 0, SEEK_END);
    } else {
      WriteText(fd, "<NULL>");
    }
    std::snprintf(line, sizeof line, "End of item %i,(%i items)\n\n", static_cast<int>(i), items);
    WriteText(fd, line);
  }
  std::snprintf(line, sizeof line, "Max items=%i in item index=%i\n", largest, largest_index);
  WriteText(fd, line);
  close(fd);
}

// ---- NewListOf ----

TList* NewListOf(uint32_t step, const void* terminator, ...) {
  TList* list = new TList(step, kNoMax, nullptr, 0, 0);
  va_list args;
  va_start(args, terminator);
  try {
    for (;;) {
      void* item = va_arg(args, void*);
      if (item == terminator)
        break;
      list->Append(item);
    }
  } catch (...) {
    va_end(args);
    list->SetOwnsItems(0);
    delete list;
    throw;
  }
  va_end(args);
  return list;
}

// ---- callbacks ----

int ComparePointers(const void* a, const void* b) {
  auto x = reinterpret_cast<uintptr_t>(a);
  auto y = reinterpret_cast<uintptr_t>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int CompareInts(int a, int b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

int CompareFloatsTol(double a, double b, double tolerance) {
  if (b > a)
    return -1;
  return a - b <= tolerance ? 0 : 1;
}

int CompareText(const char* a, const char* b) {
  int r = std::strcmp(a, b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CompareBytes(const void* a, const void* b, size_t length) {
  int r = std::memcmp(a, b, length);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CompareCountedBytes(const void* a, size_t a_length, const void* b, size_t b_length) {
  const size_t common = a_length < b_length ? a_length : b_length;
  const int c = common != 0 ? CompareBytes(a, b, common) : 0;
  if (c != 0)
    return c;
  return a_length < b_length ? -1 : (a_length > b_length ? 1 : 0);
}

int CompareEntryTexts(const void* item, const void* key, void*) {
  return CompareText(*static_cast<const char* const*>(item), *static_cast<const char* const*>(key));
}

int CompareTextsOrNull(const void* item, const void* key, void*) {
  if (item == nullptr || key == nullptr)
    return -2;
  return CompareText(static_cast<const char*>(item), static_cast<const char*>(key));
}

int CompareEntryKey(const void* item, const void* key, void*) {
  if (item == nullptr || key == nullptr)
    return -2;
  return CompareText(*static_cast<const char* const*>(item), static_cast<const char*>(key));
}

int FormatKeywordEntry(char* buffer, int length, const void* item, int index) {
  if (item == nullptr)
    return FormatDumpLine(buffer, length, "<NULL>\n");
  return FormatDumpLine(buffer, length, "%i\t%s\n", index, *static_cast<const char* const*>(item));
}

}  // namespace pdf
