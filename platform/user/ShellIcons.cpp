/*
 * Turns small pixel pictures into icon handles for two kinds of request. One function classifies a
 * path on disk with stat and access and picks the folder, program or plain file picture; the other
 * takes a run of pictures by index from the built-in set. Both end in the same helper, which wraps
 * the pixels in a bitmap, enlarged if asked, and makes an icon of it. Nothing is cached, so each
 * request builds new icons.
 */
#include "platform/user/ShellIcons.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/ShellItems.h"
#include "platform/win/NativePath.h"

namespace {

constexpr int kSize = shell::kIconSize;

// A program: a window with a title bar.
std::vector<uint32_t> ProgramPixels() {
  std::vector<uint32_t> pixels(size_t{kSize} * kSize, 0);
  for (int y = 2; y <= 13; ++y) {
    for (int x = 1; x <= 14; ++x) {
      const bool edge = x == 1 || x == 14 || y == 2 || y == 13;
      pixels[static_cast<size_t>(y) * kSize + x] =
          edge ? 0xFF404040 : (y <= 4 ? 0xFF2050B0 : 0xFFFFFFFF);
    }
  }
  return pixels;
}

HICON IconOf(const std::vector<uint32_t>& pixels, int scale = 1) {
  if (scale > 1) {
    // A large icon: each pixel of the 16 x 16 picture becomes a square.
    const int size = kSize * scale;
    std::vector<uint32_t> big(static_cast<size_t>(size * size));
    // With scale 2, the large pixel at x 5, y 3 is copied from x 2, y 1 of the small picture.
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x)
        big[static_cast<size_t>(y) * size + x] =
            pixels[static_cast<size_t>(y / scale) * kSize + x / scale];
    HBITMAP bitmap = CreateBitmap(size, size, 1, 32, big.data());
    return bitmap ? CreateIconFromBitmap(bitmap) : nullptr;
  }
  HBITMAP bitmap = CreateBitmap(kSize, kSize, 1, 32, pixels.data());
  return bitmap ? CreateIconFromBitmap(bitmap) : nullptr;
}

}  // namespace

DWORD_PTR SHGetFileInfoW(LPCWSTR path, DWORD, SHFILEINFOW* info, UINT size, UINT flags) {
  if (!path || !info || size < sizeof(SHFILEINFOW) ||
      (flags & ~(SHGFI_ICON | SHGFI_SMALLICON)) != 0 || !(flags & SHGFI_ICON))
    return 0;
  // Cleared before the path is looked up, so a missing item leaves hIcon null rather than stale.
  std::memset(info, 0, sizeof(SHFILEINFOW));
  const std::string native = win::NativePath(std::u16string_view(path));
  struct stat status {};
  if (native.empty() || stat(native.c_str(), &status) != 0)
    return 0;
  // Directories usually carry execute permission too, so they must be told apart before the access
  // check.
  if (S_ISDIR(status.st_mode))
    info->hIcon = IconOf(shell::BuiltinIconPixels(shell::BuiltinIcon::kFolder));
  else if (access(native.c_str(), X_OK) == 0)
    info->hIcon = IconOf(ProgramPixels());
  else
    info->hIcon = IconOf(shell::BuiltinIconPixels(shell::BuiltinIcon::kFile));
  return info->hIcon ? 1 : 0;
}

UINT ExtractIconExW(LPCWSTR file, int index, HICON* large, HICON* small, UINT count) {
  if (!file || std::u16string_view(file) != shell::kBuiltinIconFile)
    return 0;
  if (index == -1 && !large && !small)
    return static_cast<UINT>(shell::kBuiltinIconCount);
  if (index < 0 || index >= shell::kBuiltinIconCount || (!large && !small))
    return 0;
  // At least 1, because index was checked to be below the count; the unsigned subtraction cannot
  // wrap.
  const UINT available = static_cast<UINT>(shell::kBuiltinIconCount - index);
  const UINT taken = count < available ? count : available;
  for (UINT i = 0; i < taken; ++i) {
    const auto& pixels = shell::BuiltinIconPixels(static_cast<shell::BuiltinIcon>(index + i));
    if (large)
      large[i] = IconOf(pixels, 2);
    if (small)
      small[i] = IconOf(pixels);
  }
  return taken;
}
