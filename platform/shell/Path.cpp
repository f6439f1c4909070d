// Path helpers.
#include "platform/shell/Path.h"

#include <string>

#include "platform/shell/Files.h"
#include "platform/win/Status.h"

namespace win {

DWORD CopyToBuffer(std::u16string_view text, LPWSTR buffer, DWORD size) {
  if (!buffer || text.size() + 1 > size)
    return static_cast<DWORD>(text.size() + 1);
  text.copy(buffer, text.size());
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

}  // namespace win

namespace {

bool IsPathSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

}  // namespace

LPWSTR PathCombineW(LPWSTR out, LPCWSTR folder, LPCWSTR file) {
  if (out == nullptr)
    return nullptr;
  std::u16string_view dir = folder ? std::u16string_view(folder) : std::u16string_view();
  std::u16string_view name = file ? std::u16string_view(file) : std::u16string_view();
  const bool absolute =
      !name.empty() && (IsPathSeparator(name[0]) || (name.size() > 1 && name[1] == u':'));
  std::u16string joined;
  if (absolute || dir.empty()) {
    joined = name;
  } else {
    joined = dir;
    // A native folder ("/home/u/out") is joined with "/", a stored Windows-style one with "\".
    const bool native =
        dir.find(u'/') != std::u16string_view::npos && dir.find(u'\\') == std::u16string_view::npos;
    if (!name.empty() && !IsPathSeparator(dir.back()))
      joined += native ? u'/' : u'\\';
    joined += name;
  }
  if (joined.size() >= MAX_PATH) {
    out[0] = 0;
    return nullptr;
  }
  win::CopyToBuffer(joined, out, MAX_PATH);
  return out;
}

void PathRemoveBlanksW(LPWSTR path) {
  if (path == nullptr)
    return;
  std::u16string_view text(path);
  size_t start = 0, end = text.size();
  while (start < end && (text[start] == u' ' || text[start] == u'\t'))
    ++start;
  while (end > start && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
    --end;
  std::u16string kept(text.substr(start, end - start));
  kept.copy(path, kept.size());
  path[kept.size()] = 0;
}

DWORD GetShortPathNameW(LPCWSTR long_path, LPWSTR short_path, DWORD size) {
  if (long_path == nullptr || long_path[0] == 0 ||
      GetFileAttributesW(long_path) == INVALID_FILE_ATTRIBUTES) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  return win::CopyToBuffer(long_path, short_path, size);
}
