// The list family: TList (a growable vector of untyped item pointers), TStringList,
// TSortedList (binary search, one item per key) and THashList (2^n bucket lists).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdf/core/runtime/Memory.h"

namespace pdf {

// Compare callback: 0 match, -1 item before key, 1 item after key, 2 stops a binary search,
// -2 asks a binary search to delete the probed item and carry on (null items or keys).
using CompareFn = int (*)(const void* item, const void* key, void* user_data);
// Writes one item as text into buffer (of `length` bytes); returns the text's length.
using FormatFn = int (*)(char* buffer, int length, const void* item, int index);
using SizeFn = int (*)(const void* item);
using HashFn = int (*)(const void* item_or_key);
using CloneFn = void* (*)(const void* item);

inline constexpr uint32_t kNoMax = 0xFFFFFFFFu;

// List flags.
inline constexpr uint32_t kListLimited = 0x01;
inline constexpr uint32_t kListStrict = 0x02;
inline constexpr uint32_t kListBounded = 0x04;
inline constexpr uint32_t kListAltRelease = 0x08;
inline constexpr uint32_t kListNotOwner = 0x10;
inline constexpr uint32_t kListSorted = 0x20;

struct SSearchRec {
  void* item;
  int index;
};

// Misuse raises container exceptions (code 147): 0 index out of limits, 1 empty list, 2 no
// format callback, 3 invalid parameter, 4 no compare callback, 5 not sorted, 8 max below
// count, 9 list at its max (strict lists), 10 step 0, 11 bounded without a max.
class TList : public TLibBase {
 public:
  TList(uint32_t step,
        uint32_t max_count,
        CompareFn compare,
        uint32_t flags,
        uint32_t initial_capacity);
  // Releases the items (unless not owner), the item array and the name. Items are released
  // with TLibFree and no destructor runs: owners of items that own memory clear them first.
  virtual ~TList();
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;

  int Expand(uint32_t new_capacity);
  int Grow();
  void FitToMax();
  int FindNext(SSearchRec* record, int no_wrap);
  int FindPrev(SSearchRec* record, int no_wrap);
  int SearchByCompare(const void* key, int start, int forward);
  // Releases every non-null item, then Clear.
  virtual void FreeAllItems();
  void Reset();
  uint32_t CopyItems(const TList* other, int with_items);
  TList* CloneFrom(const TList* other, CloneFn clone);
  TList* Assign(const TList* other, int with_items);
  void AssignAll(const TList* other) { Assign(other, 1); }
  uint32_t GetMaxCount() const { return max_count_; }
  uint32_t SetMaxCount(uint32_t max, int bounded);
  uint32_t ClearMaxCount();
  int SetBounded(int on);
  int IsBounded() const { return (flags_ & kListBounded) != 0; }
  int SetOwnsItems(int owns);
  int IsNotOwner() const { return (flags_ & kListNotOwner) != 0; }
  int GetFreeRoom() const;
  void* GetItem(int index) const;
  void* GetItemOrNull(int index) const;
  void* SetItem(int index, void* item);
  void* SetItemGrow(int index, void* item);
  // The first non-null item from *position on; (void*)-1 and *position = count when none.
  void* NextNonNull(int* position) const;
  uint32_t GetStep() const { return step_; }
  uint32_t SetStep(uint32_t step);
  uint32_t GetCount() const { return count_; }
  uint32_t GetCapacity() const { return capacity_; }
  uint32_t AddList(const TList* other);
  void AddItem(void* item) { Add(item); }
  // -1 when the list is full and cannot grow.
  int Append(void* item);
  virtual int Add(void* item);
  uint32_t AddN(void* item, uint32_t n);
  int Insert(int index, void* item);
  void InsertN(int index, void* item, uint32_t n);
  void* Delete(int index);
  void DeleteN(int index, uint32_t n);
  void* Pop();
  void PopN(uint32_t n);
  void* Last() const;
  int SetLast(void* item);
  // The following / preceding item, or (void*)-1 at the end / start.
  void* NextOf(const void* item, int index) const;
  void* PrevOf(const void* item, int index) const;
  void FreeArray();
  void Clear() { count_ = 0; }
  void NullAll();
  void FreeItems();
  void FreeItemsAndArray();
  void FreeItemsAndClear();
  int IndexOf(const void* item, int start, int forward, int use_compare);
  int IndexOfWith(const void* item, int start, int forward, CompareFn compare);
  void** ItemPtr(int index);
  SSearchRec* GetSearchRec(int index, SSearchRec* record);
  int FindFrom(SSearchRec* record, int forward);
  void FreeSearchRec(SSearchRec* record);
  virtual void DumpToFile(const char* file_name, int line_length, int buffer_length, int append);
  int FormatItem(char* buffer, int index);
  FormatFn SetFormatter(FormatFn callback);
  CompareFn SetCompare(CompareFn callback);
  SizeFn SetSizeOf(SizeFn callback);
  void SetUserData(void* user_data) { user_data_ = user_data; }
  void SetName(const char* text);
  const char* GetName() const { return name_; }
  void SetTag(int value) { tag_ = value; }
  int GetTag() const { return tag_; }
  void Swap(int i, int j);
  void Reverse();
  void MoveToFront(int index);
  void* PushFront(void* item);
  int FindOrAddMRU(void* key, void** out, CompareFn compare);
  int IsEmpty() const { return count_ == 0; }
  size_t MemSize() const;
  int GetCompareCount() const { return compare_count_; }

  uint32_t GetFlags() const { return flags_; }
  void* GetLastAdded() const { return last_added_; }
  uint32_t GetUserWord() const { return user_word_; }
  void SetUserWord(uint32_t word) { user_word_ = word; }
  CompareFn GetCompare() const { return compare_; }
  void* GetUserData() const { return user_data_; }
  void** Items() const { return items_; }

 protected:
  friend class THashList;
  int Compare(const void* item, const void* key);
  void CheckIndex(int index) const;
  void Reallocate(uint32_t new_capacity);
  void ReleaseName();
  // Writes the list into an open descriptor; used by the hash list's dump as well.
  void DumpToFd(int fd, int line_length);

  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  uint32_t step_ = 0;
  void** items_ = nullptr;
  FormatFn format_ = nullptr;
  int format_length_ = 0;
  SizeFn size_of_ = nullptr;
  uint32_t flags_ = 0;
  uint32_t max_count_ = kNoMax;
  int tag_ = 0;
  int compare_count_ = 0;
  void* last_added_ = nullptr;
  uint32_t user_word_ = 0;
  CompareFn compare_ = nullptr;
  void* user_data_ = nullptr;
  char* name_ = nullptr;
};

// A TList of owned text copies (standard heap).
class TStringList : public TList {
 public:
  TStringList(uint32_t step, uint32_t max_count, CompareFn compare);
  ~TStringList() override;
  void FreeAllItems() override;
  void AddString(const char* text);
  void AddText(const char* text, size_t length);
  void InsertString(int index, const char* text);
  int IndexOfString(const char* text) const;
};

// A TList kept in the order of its compare callback; Add keeps one item per key.
class TSortedList : public TList {
 public:
  TSortedList(uint32_t step, uint32_t max_count, CompareFn compare, uint32_t flags);

  // Sorted: 0 when an equal item exists (its index, nothing inserted); else inserts at the
  // searched place; -1 when full or stopped by the callback. Unsorted: Append.
  int Add(void* item) override;
  // Binary search: 0 found at *position; 1 key belongs before *position; -1 after it;
  // 2 stopped; -2 empty (*position -1).
  int Search(int* position, const void* key);
  void MarkSorted() { flags_ |= kListSorted; }
  int IndexOfLinear(const void* item, int start, int forward) {
    return IndexOf(item, start, forward, 0);
  }
  int Find(const void* key);
  void* FindItem(const void* key, CompareFn compare, int* position);
  void* FindItemRec(const void* key, CompareFn compare);
  void* FindLinearWith(const void* key, CompareFn compare, int start, int forward, int* position);
  int SearchInsertPos(int* position, const void* key);
  int FindWith(const void* key, CompareFn compare);
  int SearchWith(int* position, const void* key, CompareFn compare);
  int IsSorted() const { return (flags_ & kListSorted) != 0; }
  void Sort(CompareFn compare);
  void SetUnsorted() { flags_ &= ~kListSorted; }
  int CheckSorted();
};

// A fixed table of 2^bits bucket lists (the items of its TList part), addressed by a hash.
class THashList : public TList {
 public:
  THashList(int bits,
            HashFn item_hash,
            HashFn key_hash,
            CompareFn compare,
            CompareFn key_compare,
            uint32_t bucket_step,
            uint32_t flags);
  // Deletes the bucket lists it owns (with their items unless not owner).
  ~THashList() override;

  // The bucket index; the item is appended unless an equal one is present.
  int Add(void* item) override;
  void DumpToFile(const char* file_name, int line_length, int buffer_length, int append) override;
  void AssignHash(const THashList* other);
  int AddAlways(void* item);
  void* Remove(const void* item);
  void* RemoveKey(const void* key);
  void* FindKey(const void* key);
  int Locate(const void* item, int* bucket, int* index);
  int GetItemCount() const { return item_count_; }
  int GetLastFoundIndex() const { return last_found_; }
  TList* Bucket(int index) const { return static_cast<TList*>(items_[index]); }

 private:
  TList* BucketFor(int bucket);
  void* RemoveFrom(int bucket, const void* key, CompareFn compare);

  int item_count_ = 0;
  int last_found_ = -1;
  HashFn item_hash_ = nullptr;
  HashFn key_hash_ = nullptr;
  CompareFn key_compare_ = nullptr;
  uint32_t mask_ = 0;
  uint32_t bucket_step_ = 0;
};

// A TList (step, no max, no compare, flags 0) of the arguments up to the terminator.
TList* NewListOf(uint32_t step, const void* terminator, ...);

// Base comparisons, normalised to -1, 0, 1.
int ComparePointers(const void* a, const void* b);
int CompareInts(int a, int b);
// -1 when b > a (no tolerance on that side); else 0 within the tolerance; else 1.
int CompareFloatsTol(double a, double b, double tolerance);
int CompareText(const char* a, const char* b);
int CompareBytes(const void* a, const void* b, size_t length);
// Two counted names as unsigned bytes; a name that is a prefix of the other orders first.
int CompareCountedBytes(const void* a, size_t a_length, const void* b, size_t b_length);

// The key of the name lookups of resource lists: a name as bytes and count (names may hold
// any byte, so the count, not a terminator, ends them).
struct SNameKey {
  const char* text;
  size_t length;
};

// Callbacks of the runtime's own lists. "Entry" records begin with a text pointer.
int CompareEntryTexts(const void* item, const void* key, void* user_data);
int CompareTextsOrNull(const void* item, const void* key, void* user_data);
// Entry text against a terminated key text.
int CompareEntryKey(const void* item, const void* key, void* user_data);
int FormatKeywordEntry(char* buffer, int length, const void* item, int index);

}  // namespace pdf
