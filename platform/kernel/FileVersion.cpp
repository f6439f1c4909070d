#include "platform/kernel/FileVersion.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/CodePage.h"
#include "platform/win/NativePath.h"
#include "platform/win/Status.h"
#include "platform/win/WideText.h"

namespace {

std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// The version block of `file`, read through the module's resource table. The module is
// loaded for the look-up unless it already is.
bool ReadVersionBlock(LPCWSTR file, std::vector<uint8_t>* block) {
  if (!file) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string path = win::NativePath(std::u16string_view(file));
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  const std::string real = RealPath(path);
  HMODULE module = nullptr;
  bool loaded = false;
  if (real == RealPath(win::ModulePath(nullptr))) {
    module = nullptr;  // the program
  } else {
    HMODULE existing = GetModuleHandleW(file);
    if (existing && RealPath(win::ModulePath(existing)) == real) {
      module = existing;
    } else {
      std::u16string wide = win::Utf8ToUtf16(real);
      module = LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
      if (!module) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
      }
      loaded = true;
    }
  }
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), RT_VERSION);
  const void* data = resource ? LockResource(LoadResource(module, resource)) : nullptr;
  DWORD size = resource ? SizeofResource(module, resource) : 0;
  bool ok = data != nullptr && size > 0;
  if (ok)
    block->assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  if (loaded)
    FreeLibrary(module);
  if (!ok)
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return ok;
}

// One node of a version block: wLength, wValueLength, wType, the key, the value and the
// children, each aligned to 4 bytes from the start of the block.
struct Node {
  size_t start = 0, end = 0;  // the node's bytes within the block
  std::u16string key;
  size_t value = 0, value_bytes = 0;
  UINT value_length = 0;  // as VerQueryValue reports it
  size_t children = 0;
};

size_t Align4(size_t offset) {
  return (offset + 3) & ~size_t(3);
}

uint16_t Word(const uint8_t* p, size_t offset) {
  return static_cast<uint16_t>(p[offset] | (p[offset + 1] << 8));
}

bool ParseNode(const uint8_t* base, size_t start, size_t limit, Node* node) {
  if (start + 6 > limit)
    return false;
  const size_t length = Word(base, start);
  const size_t value_length = Word(base, start + 2);
  const uint16_t type = Word(base, start + 4);
  if (length < 6 || start + length > limit || type > 1)
    return false;
  node->start = start;
  node->end = start + length;
  node->key.clear();
  size_t at = start + 6;
  for (;; at += 2) {
    if (at + 2 > node->end)
      return false;
    char16_t c = Word(base, at);
    if (c == 0)
      break;
    node->key.push_back(c);
  }
  node->value = Align4(at + 2);
  node->value_bytes = type == 1 ? value_length * 2 : value_length;
  node->value_length = static_cast<UINT>(value_length);
  if (node->value > node->end || node->value_bytes > node->end - node->value)
    return false;
  node->children = std::min(Align4(node->value + node->value_bytes), node->end);
  return true;
}

}  // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR file, LPDWORD handle) {
  if (handle)
    *handle = 0;
  std::vector<uint8_t> block;
  if (!ReadVersionBlock(file, &block))
    return 0;
  return static_cast<DWORD>(block.size());
}

BOOL GetFileVersionInfoW(LPCWSTR file, DWORD, DWORD size, LPVOID data) {
  std::vector<uint8_t> block;
  if (!data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!ReadVersionBlock(file, &block))
    return FALSE;
  if (size < block.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(data, block.data(), block.size());
  return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR sub_block, LPVOID* value, PUINT length) {
  if (!block || !sub_block || !value) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* base = static_cast<const uint8_t*>(block);
  Node node;
  // The root's own length bounds everything inside it.
  if (!ParseNode(base, 0, Word(base, 0), &node) ||
      !win::EqualsIgnoreCase(node.key, u"VS_VERSION_INFO")) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  std::u16string path(sub_block);
  size_t at = 0;
  while (at < path.size()) {
    while (at < path.size() && path[at] == u'\\')
      ++at;
    if (at >= path.size())
      break;
    size_t end = path.find(u'\\', at);
    std::u16string part = path.substr(at, end == std::u16string::npos ? end : end - at);
    at = end == std::u16string::npos ? path.size() : end;
    bool found = false;
    for (size_t child = node.children; child + 6 <= node.end;) {
      Node next;
      if (!ParseNode(base, child, node.end, &next))
        break;
      if (win::EqualsIgnoreCase(next.key, part)) {
        node = next;
        found = true;
        break;
      }
      child = Align4(next.end);
    }
    if (!found) {
      SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
      return FALSE;
    }
  }
  if (node.start == 0 &&
      (node.value_bytes < sizeof(VS_FIXEDFILEINFO) || Word(base, node.value) != 0x04BD)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  *value = const_cast<uint8_t*>(base + node.value);
  if (length)
    *length = node.value_length;
  return TRUE;
}
