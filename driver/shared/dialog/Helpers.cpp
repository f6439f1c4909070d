#include "driver/shared/dialog/Helpers.h"

#include <cstdio>
#include <vector>

#include "platform/kernel/FileVersion.h"
#include "platform/kernel/Module.h"

namespace Prn {

void CenterWindow(HWND window, HWND reference, bool vertical) {
  HWND parent = GetParent(window);
  if (!reference)
    reference = parent;
  RECT own{}, ref{};
  GetWindowRect(window, &own);
  if (reference) {
    GetWindowRect(reference, &ref);
  } else {
    ref = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  }
  const int width = own.right - own.left;
  const int height = own.bottom - own.top;
  POINT at{ref.left + ((ref.right - ref.left) - width) / 2, own.top};
  if (vertical)
    at.y = ref.top + ((ref.bottom - ref.top) - height) / 2;
  if ((GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD) && parent)
    ScreenToClient(parent, &at);
  SetWindowPos(window, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool GetHostFileName(char16_t* buffer, size_t capacity) {
  char16_t path[260] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, 260);
  if (length == 0 || length >= 260 || capacity == 0)
    return false;
  size_t start = 0;
  for (size_t i = 0; i < length; ++i) {
    if (path[i] == u'\\' || path[i] == u'/')
      start = i + 1;
  }
  size_t n = 0;
  for (size_t i = start; i < length && n + 1 < capacity; ++i)
    buffer[n++] = path[i];
  buffer[n] = 0;
  return true;
}

bool GetFileDescription(const char16_t* path, std::u16string* text) {
  text->clear();
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path, &handle);
  if (size == 0)
    return false;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(path, 0, size, block.data()))
    return false;
  LPVOID value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length) || length < 4 ||
      !value)
    return true;
  auto* pair = static_cast<const WORD*>(value);
  char name[64];
  std::snprintf(name, sizeof(name), "\\StringFileInfo\\%04x%04x\\FileDescription", pair[0],
                pair[1]);
  std::u16string query(name, name + std::char_traits<char>::length(name));
  if (VerQueryValueW(block.data(), query.c_str(), &value, &length) && value && length > 0) {
    const auto* chars = static_cast<const char16_t*>(value);
    size_t n = 0;
    while (n < length && chars[n])
      ++n;
    text->assign(chars, n);
  }
  return true;
}

}  // namespace Prn
