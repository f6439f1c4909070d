// The resource tables of modules and the calls that find and load their entries.
#include "platform/kernel/Resource.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "platform/win/WideText.h"

namespace win {
namespace {

struct Entry {
  std::u16string type;  // empty for an id
  WORD type_id;
  std::u16string name;
  WORD id;
  WORD language;
  const unsigned char* data;
  size_t size;
};

std::mutex& TablesLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
// Entries are never moved once registered, so an HRSRC stays valid until its table goes.
std::map<HMODULE, std::unique_ptr<std::vector<Entry>>>& Tables() {
  static auto* tables = new std::map<HMODULE, std::unique_ptr<std::vector<Entry>>>;
  return *tables;
}

HMODULE Resolve(HMODULE module) {
  return module ? module : GetModuleHandleW(nullptr);
}

std::u16string Upper(std::u16string text) {
  for (char16_t& c : text)
    c = ToUpperUnit(c);
  return text;
}

// A name or type as the calls take it: an id, "#123", or a string.
struct Key {
  bool is_id;
  WORD id;
  std::u16string text;  // upper case
};

bool MakeKey(LPCWSTR value, Key* key) {
  if (!value)
    return false;
  if (IS_INTRESOURCE(value)) {
    *key = {true, static_cast<WORD>(reinterpret_cast<ULONG_PTR>(value)), {}};
    return true;
  }
  std::u16string text = value;
  if (text.size() >= 2 && text[0] == u'#') {
    unsigned long id = 0;
    for (size_t i = 1; i < text.size(); ++i) {
      if (text[i] < u'0' || text[i] > u'9' || id > 0xFFFF)
        return false;
      id = id * 10 + (text[i] - u'0');
    }
    if (id > 0xFFFF)
      return false;
    *key = {true, static_cast<WORD>(id), {}};
    return true;
  }
  *key = {false, 0, Upper(text)};
  return true;
}

bool Matches(const Key& key, const std::u16string& text, WORD id) {
  return key.is_id ? text.empty() && id == key.id : !text.empty() && Upper(text) == key.text;
}

// Finds the entry, with the language preference of FindResourceExW (`language` < 0: any).
const Entry* Find(HMODULE module, LPCWSTR type, LPCWSTR name, int language) {
  Key type_key, name_key;
  if (!MakeKey(type, &type_key)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  if (!MakeKey(name, &name_key)) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  auto it = Tables().find(Resolve(module));
  if (it == Tables().end()) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  bool type_seen = false;
  const Entry* neutral = nullptr;
  const Entry* any = nullptr;
  for (const Entry& entry : *it->second) {
    if (!Matches(type_key, entry.type, entry.type_id))
      continue;
    type_seen = true;
    if (!Matches(name_key, entry.name, entry.id))
      continue;
    if (language < 0 || entry.language == language)
      return &entry;
    if (entry.language == 0 && !neutral)
      neutral = &entry;
    if (!any)
      any = &entry;
  }
  if (neutral || any)
    return neutral ? neutral : any;
  SetLastError(type_seen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

// The entry behind an HRSRC of `module`, or null when it is none of the module's.
const Entry* Lookup(HMODULE module, HRSRC resource) {
  auto it = Tables().find(Resolve(module));
  if (it == Tables().end() || it->second->empty())
    return nullptr;
  const Entry* first = it->second->data();
  auto address = reinterpret_cast<uintptr_t>(resource);
  auto begin = reinterpret_cast<uintptr_t>(first);
  if (address < begin || address >= begin + it->second->size() * sizeof(Entry) ||
      (address - begin) % sizeof(Entry) != 0)
    return nullptr;
  return reinterpret_cast<const Entry*>(resource);
}

// String `id` of the module, checked against the bounds of its block.
bool FindString(HINSTANCE instance, UINT id, const unsigned char** text, size_t* length) {
  std::lock_guard<std::mutex> guard(TablesLock());
  if (id > 0xFFFF) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return false;
  }
  const Entry* block =
      Find(instance, RT_STRING, MAKEINTRESOURCEW(static_cast<WORD>(id / 16 + 1)), -1);
  if (!block)
    return false;
  size_t offset = 0;
  for (UINT i = 0;; ++i) {
    if (offset + 2 > block->size) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return false;
    }
    uint16_t count = static_cast<uint16_t>(block->data[offset] | (block->data[offset + 1] << 8));
    offset += 2;
    if (count > (block->size - offset) / 2) {
      SetLastError(ERROR_INVALID_DATA);
      return false;
    }
    if (i == id % 16) {
      if (count == 0) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return false;
      }
      *text = block->data + offset;
      *length = count;
      return true;
    }
    offset += size_t{count} * 2;
  }
}

}  // namespace

bool RegisterResources(HMODULE module, const ResourceEntry* entries, size_t count) {
  if (count && !entries) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  auto table = std::make_unique<std::vector<Entry>>();
  for (size_t i = 0; i < count; ++i) {
    const ResourceEntry& e = entries[i];
    if ((!e.data && e.size) || (e.type && !*e.type) || (e.name && !*e.name)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    table->push_back(Entry{e.type ? std::u16string(e.type) : std::u16string(), e.type_id,
                           e.name ? std::u16string(e.name) : std::u16string(), e.id, e.language,
                           e.data, e.size});
  }
  std::lock_guard<std::mutex> guard(TablesLock());
  Tables()[Resolve(module)] = std::move(table);
  return true;
}

void UnregisterResources(HMODULE module) {
  std::lock_guard<std::mutex> guard(TablesLock());
  Tables().erase(Resolve(module));
}

bool HasResources(HMODULE module) {
  std::lock_guard<std::mutex> guard(TablesLock());
  return Tables().count(Resolve(module)) != 0;
}

}  // namespace win

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  std::lock_guard<std::mutex> guard(win::TablesLock());
  return reinterpret_cast<HRSRC>(const_cast<win::Entry*>(win::Find(module, type, name, -1)));
}

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  std::u16string wide_name = IS_INTRESOURCE(name) || !name ? u"" : win::Utf8ToUtf16(name);
  std::u16string wide_type = IS_INTRESOURCE(type) || !type ? u"" : win::Utf8ToUtf16(type);
  LPCWSTR n = IS_INTRESOURCE(name) ? reinterpret_cast<LPCWSTR>(name) : wide_name.c_str();
  LPCWSTR t = IS_INTRESOURCE(type) ? reinterpret_cast<LPCWSTR>(type) : wide_type.c_str();
  return FindResourceW(module, n, t);
}

HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language) {
  std::lock_guard<std::mutex> guard(win::TablesLock());
  return reinterpret_cast<HRSRC>(const_cast<win::Entry*>(win::Find(module, type, name, language)));
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  std::lock_guard<std::mutex> guard(win::TablesLock());
  const win::Entry* entry = win::Lookup(module, resource);
  if (!entry) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  // An empty resource still loads; its data is a valid, empty block.
  static const unsigned char kEmpty = 0;
  return const_cast<unsigned char*>(entry->data ? entry->data : &kEmpty);
}

LPVOID LockResource(HGLOBAL data) {
  return data;
}

DWORD SizeofResource(HMODULE module, HRSRC resource) {
  std::lock_guard<std::mutex> guard(win::TablesLock());
  const win::Entry* entry = win::Lookup(module, resource);
  if (!entry) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  return entry->size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(entry->size);
}

BOOL FreeResource(HGLOBAL) {
  return FALSE;
}

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size) {
  if (!buffer || size < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const unsigned char* text = nullptr;
  size_t length = 0;
  if (!win::FindString(instance, id, &text, &length)) {
    if (size > 0)
      buffer[0] = 0;
    return 0;
  }
  if (size == 0) {
    // The read-only text itself; resource data is stored 2-byte aligned by tsl_resources.
    if (reinterpret_cast<uintptr_t>(text) % alignof(char16_t) != 0) {
      SetLastError(ERROR_INVALID_DATA);
      return 0;
    }
    *reinterpret_cast<LPCWSTR*>(buffer) = reinterpret_cast<LPCWSTR>(text);
    return static_cast<int>(length);
  }
  size_t n = std::min(length, static_cast<size_t>(size - 1));
  std::memcpy(buffer, text, n * 2);
  buffer[n] = 0;
  return static_cast<int>(n);
}

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
  if (!buffer || size <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const unsigned char* text = nullptr;
  size_t length = 0;
  buffer[0] = 0;
  if (!win::FindString(instance, id, &text, &length))
    return 0;
  std::u16string wide(length, u'\0');
  std::memcpy(wide.data(), text, length * 2);
  std::string utf8 = win::Utf16ToUtf8(wide);
  size_t n = std::min(utf8.size(), static_cast<size_t>(size - 1));
  while (n > 0 && n < utf8.size() && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80)
    --n;
  std::memcpy(buffer, utf8.data(), n);
  buffer[n] = 0;
  return static_cast<int>(n);
}
