// The process's handle table: slots with generations, so that stale handles are caught.
#include "platform/win/Handle.h"

#include <deque>
#include <mutex>
#include <vector>

#include "platform/win/Status.h"

namespace win {
namespace {

// A handle value is ((generation << kIndexBits) | index) << 2: the low two bits stay free as
// on Windows, and the value stays below 2^31.
constexpr unsigned kIndexBits = 20;
constexpr uint32_t kMaxSlots = uint32_t{1} << kIndexBits;
constexpr uint32_t kGenerationMask = (uint32_t{1} << (31 - 2 - kIndexBits)) - 1;

struct Slot {
  std::shared_ptr<KernelObject> object;
  DWORD access = 0;
  uint32_t generation = 1;
};

struct Table {
  std::mutex lock;
  std::vector<Slot> slots;
  // Freed slots are reused oldest first, so a closed handle's value comes back only after
  // many other handles have been closed, and then with another generation.
  std::deque<uint32_t> free_slots;
  size_t live = 0;
};

Table& GetTable() {
  static Table* table = new Table;  // never destroyed: handles may close during exit
  return *table;
}

uintptr_t Encode(uint32_t index, uint32_t generation) {
  return ((uintptr_t{generation} << kIndexBits) | index) << 2;
}

// The slot of a live handle, or null. Called with the lock held.
Slot* Find(Table& table, HANDLE handle) {
  uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  if ((value & 3) != 0 || value >= (uintptr_t{1} << 31))
    return nullptr;
  value >>= 2;
  uint32_t index = static_cast<uint32_t>(value & (kMaxSlots - 1));
  uint32_t generation = static_cast<uint32_t>(value >> kIndexBits);
  if (index >= table.slots.size())
    return nullptr;
  Slot& slot = table.slots[index];
  if (!slot.object || slot.generation != generation)
    return nullptr;
  return &slot;
}

// Runs `use` on the slot of `handle` with the table locked; false, with ERROR_INVALID_HANDLE,
// when the handle is not live.
template <typename Use>
bool WithSlot(HANDLE handle, Use&& use) {
  Table& table = GetTable();
  std::lock_guard<std::mutex> guard(table.lock);
  Slot* slot = Find(table, handle);
  if (!slot) {
    SetInvalidHandleError();
    return false;
  }
  use(table, *slot);
  return true;
}

}  // namespace

void SetInvalidHandleError() {
  SetLastError(ERROR_INVALID_HANDLE);
}

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  return InsertHandle(std::move(object), kAllAccess);
}

HANDLE InsertHandle(std::shared_ptr<KernelObject> object, DWORD access) {
  Table& table = GetTable();
  std::lock_guard<std::mutex> guard(table.lock);
  uint32_t index;
  // Keep a reserve of free slots before reusing one, so that reuse is rare.
  if (table.free_slots.size() > 64 ||
      (table.slots.size() >= kMaxSlots && !table.free_slots.empty())) {
    index = table.free_slots.front();
    table.free_slots.pop_front();
  } else if (table.slots.size() < kMaxSlots) {
    index = static_cast<uint32_t>(table.slots.size());
    table.slots.emplace_back();
    // Index 0 with generation 0 would be the null handle; generations start at 1.
  } else {
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return nullptr;
  }
  Slot& slot = table.slots[index];
  slot.object = std::move(object);
  slot.access = access;
  ++table.live;
  return reinterpret_cast<HANDLE>(Encode(index, slot.generation));
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> object;
  WithSlot(handle, [&](Table&, Slot& slot) { object = slot.object; });
  return object;
}

bool LookupHandleAccess(HANDLE handle, DWORD* access) {
  return WithSlot(handle, [&](Table&, Slot& slot) { *access = slot.access; });
}

bool RemoveHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> object;
  const bool live = WithSlot(handle, [&](Table& table, Slot& slot) {
    object = std::move(slot.object);
    slot.object.reset();
    slot.generation = (slot.generation % kGenerationMask) + 1;
    table.free_slots.push_back(static_cast<uint32_t>(&slot - table.slots.data()));
    --table.live;
  });
  if (!live)
    return false;
  // Released outside the lock: an object's destructor may close handles of its own.
  if (object.use_count() == 1)
    object->OnLastHandleClosed();
  return true;
}

size_t HandleCount() {
  Table& table = GetTable();
  std::lock_guard<std::mutex> guard(table.lock);
  return table.live;
}

}  // namespace win

BOOL CloseHandle(HANDLE handle) {
  return win::RemoveHandle(handle) ? TRUE : FALSE;
}
