// Image lists: images of one size kept as 32-bit pixels with a transparency per pixel, drawn
// onto any DC.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/user/CommCtrl.h"
#include "platform/user/Internal.h"
#include "platform/win/Status.h"

namespace user {
namespace {

struct Image {
  std::vector<uint32_t> pixels;  // 0x00RRGGBB, top-down rows
  std::vector<uint8_t> alpha;    // 0 transparent ... 255 opaque
};

struct ImageList : win::KernelObject {
  win::ObjectType Type() const override { return win::ObjectType::kOther; }
  std::mutex lock;
  int cx = 0;
  int cy = 0;
  UINT flags = 0;
  COLORREF background = CLR_NONE;
  std::vector<Image> images;
};

std::shared_ptr<ImageList> GetList(HIMAGELIST list) {
  auto l = std::dynamic_pointer_cast<ImageList>(win::LookupHandle(list));
  if (!l)
    SetLastError(ERROR_INVALID_HANDLE);
  return l;
}

// The pixels of a bitmap as top-down 0x00RRGGBB with its alpha bytes; false when it is no
// bitmap or is too large to be an image strip.
bool ReadBitmap(HBITMAP bitmap,
                int* width,
                int* height,
                std::vector<uint32_t>* pixels,
                bool* has_alpha) {
  BITMAP bm{};
  if (!bitmap || !GetObjectW(bitmap, sizeof bm, &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0)
    return false;
  if (bm.bmHeight > kImageListMaxSide ||
      bm.bmWidth > static_cast<LONG>(kImageListMaxSide) * kImageListMaxCount / 8)
    return false;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = bm.bmWidth;
  info.bmiHeader.biHeight = -bm.bmHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  pixels->assign(static_cast<size_t>(bm.bmWidth) * static_cast<size_t>(bm.bmHeight), 0);
  HDC dc = CreateCompatibleDC(nullptr);
  int lines = GetDIBits(dc, bitmap, 0, static_cast<UINT>(bm.bmHeight), pixels->data(), &info,
                        DIB_RGB_COLORS);
  DeleteDC(dc);
  if (lines != bm.bmHeight)
    return false;
  *width = bm.bmWidth;
  *height = bm.bmHeight;
  *has_alpha = bm.bmBitsPixel == 32 &&
               std::any_of(pixels->begin(), pixels->end(), [](uint32_t p) { return p >> 24; });
  return true;
}

// Cuts a strip into images of the list's size; pixels set in the mask strip (or of the mask
// colour) are transparent.
int AddStrip(ImageList& list,
             HBITMAP image,
             HBITMAP mask,
             COLORREF mask_color,
             bool use_color,
             int replace,
             bool single = false) {
  int w = 0, h = 0;
  std::vector<uint32_t> pixels;
  bool has_alpha = false;
  if (!ReadBitmap(image, &w, &h, &pixels, &has_alpha) || h < list.cy || w < list.cx) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  std::vector<uint32_t> mask_pixels;
  int mw = 0, mh = 0;
  bool mask_alpha = false;
  if (mask && (!ReadBitmap(mask, &mw, &mh, &mask_pixels, &mask_alpha) || mw < w || mh < h)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  uint32_t key = (static_cast<uint32_t>(GetRValue(mask_color)) << 16) |
                 (static_cast<uint32_t>(GetGValue(mask_color)) << 8) | GetBValue(mask_color);
  int count = replace >= 0 || single ? 1 : w / list.cx;
  if (replace < 0 &&
      list.images.size() + static_cast<size_t>(count) > static_cast<size_t>(kImageListMaxCount)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return -1;
  }
  int first = replace >= 0 ? replace : static_cast<int>(list.images.size());
  for (int n = 0; n < count; ++n) {
    Image img;
    img.pixels.resize(static_cast<size_t>(list.cx) * static_cast<size_t>(list.cy));
    img.alpha.resize(img.pixels.size());
    for (int y = 0; y < list.cy; ++y) {
      for (int x = 0; x < list.cx; ++x) {
        size_t src =
            static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(n * list.cx + x);
        size_t dst = static_cast<size_t>(y) * static_cast<size_t>(list.cx) + static_cast<size_t>(x);
        uint32_t p = pixels[src];
        uint8_t a = has_alpha ? static_cast<uint8_t>(p >> 24) : 255;
        if (!mask_pixels.empty() && (mask_pixels[static_cast<size_t>(y) * static_cast<size_t>(mw) +
                                                 static_cast<size_t>(n * list.cx + x)] &
                                     0xFFFFFF))
          a = 0;
        if (use_color && (p & 0xFFFFFF) == key)
          a = 0;
        img.pixels[dst] = p & 0xFFFFFF;
        img.alpha[dst] = a;
      }
    }
    if (replace >= 0)
      list.images[static_cast<size_t>(replace)] = std::move(img);
    else
      list.images.push_back(std::move(img));
  }
  return first;
}

// A system icon token has no pixels: a framed square stands for it.
Image PlaceholderIcon(int cx, int cy) {
  Image img;
  img.pixels.assign(static_cast<size_t>(cx) * static_cast<size_t>(cy), 0xFFFFFF);
  img.alpha.assign(img.pixels.size(), 255);
  for (int y = 0; y < cy; ++y)
    for (int x = 0; x < cx; ++x)
      if (x == 0 || y == 0 || x == cx - 1 || y == cy - 1)
        img.pixels[static_cast<size_t>(y) * static_cast<size_t>(cx) + static_cast<size_t>(x)] =
            0x808080;
  return img;
}

}  // namespace
}  // namespace user

using namespace user;

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int) {
  if (cx <= 0 || cy <= 0 || cx > kImageListMaxSide || cy > kImageListMaxSide) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto list = std::make_shared<ImageList>();
  list->cx = cx;
  list->cy = cy;
  list->flags = flags;
  list->images.reserve(static_cast<size_t>(std::clamp(initial, 0, 64)));
  return reinterpret_cast<HIMAGELIST>(win::InsertHandle(list));
}

BOOL ImageList_Destroy(HIMAGELIST list) {
  if (!GetList(list))
    return FALSE;
  return win::RemoveHandle(list);
}

int ImageList_Add(HIMAGELIST handle, HBITMAP image, HBITMAP mask) {
  auto list = GetList(handle);
  if (!list)
    return -1;
  std::lock_guard<std::mutex> guard(list->lock);
  return AddStrip(*list, image, (list->flags & ILC_MASK) ? mask : nullptr, 0, false, -1);
}

int ImageList_AddMasked(HIMAGELIST handle, HBITMAP image, COLORREF mask_color) {
  auto list = GetList(handle);
  if (!list)
    return -1;
  std::lock_guard<std::mutex> guard(list->lock);
  return AddStrip(*list, image, nullptr, mask_color, true, -1);
}

BOOL ImageList_Replace(HIMAGELIST handle, int index, HBITMAP image, HBITMAP mask) {
  auto list = GetList(handle);
  if (!list)
    return FALSE;
  std::lock_guard<std::mutex> guard(list->lock);
  if (index < 0 || static_cast<size_t>(index) >= list->images.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return AddStrip(*list, image, (list->flags & ILC_MASK) ? mask : nullptr, 0, false, index) >= 0;
}

int ImageList_ReplaceIcon(HIMAGELIST handle, int index, HICON icon) {
  auto list = GetList(handle);
  if (!list || !icon)
    return -1;
  std::lock_guard<std::mutex> guard(list->lock);
  if (index < -1 || (index >= 0 && static_cast<size_t>(index) >= list->images.size())) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (reinterpret_cast<ULONG_PTR>(icon) <= 0x1FFFF) {
    Image img = PlaceholderIcon(list->cx, list->cy);
    if (index >= 0) {
      list->images[static_cast<size_t>(index)] = std::move(img);
      return index;
    }
    if (list->images.size() >= static_cast<size_t>(kImageListMaxCount))
      return -1;
    list->images.push_back(std::move(img));
    return static_cast<int>(list->images.size()) - 1;
  }
  // Icons are bitmaps here (their own size is scaled to the list's by taking the top-left
  // cell); black with alpha 0 in a 32-bit icon is transparent.
  return AddStrip(*list, reinterpret_cast<HBITMAP>(icon), nullptr, 0, false, index, true);
}

BOOL ImageList_Remove(HIMAGELIST handle, int index) {
  auto list = GetList(handle);
  if (!list)
    return FALSE;
  std::lock_guard<std::mutex> guard(list->lock);
  if (index == -1) {
    list->images.clear();
    return TRUE;
  }
  if (index < 0 || static_cast<size_t>(index) >= list->images.size())
    return FALSE;
  list->images.erase(list->images.begin() + index);
  return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST handle) {
  auto list = GetList(handle);
  if (!list)
    return 0;
  std::lock_guard<std::mutex> guard(list->lock);
  return static_cast<int>(list->images.size());
}

BOOL ImageList_GetIconSize(HIMAGELIST handle, int* cx, int* cy) {
  auto list = GetList(handle);
  if (!list || !cx || !cy)
    return FALSE;
  *cx = list->cx;
  *cy = list->cy;
  return TRUE;
}

COLORREF ImageList_SetBkColor(HIMAGELIST handle, COLORREF color) {
  auto list = GetList(handle);
  if (!list)
    return CLR_NONE;
  std::lock_guard<std::mutex> guard(list->lock);
  COLORREF old = list->background;
  list->background = color;
  return old;
}

COLORREF ImageList_GetBkColor(HIMAGELIST handle) {
  auto list = GetList(handle);
  return list ? list->background : CLR_NONE;
}

BOOL ImageList_Draw(HIMAGELIST handle, int index, HDC dc, int x, int y, UINT style) {
  auto list = GetList(handle);
  if (!list || !dc)
    return FALSE;
  std::lock_guard<std::mutex> guard(list->lock);
  if (index < 0 || static_cast<size_t>(index) >= list->images.size())
    return FALSE;
  const Image& img = list->images[static_cast<size_t>(index)];
  // A background colour fills transparent pixels unless ILD_TRANSPARENT is asked for.
  bool fill = list->background != CLR_NONE && !(style & (ILD_TRANSPARENT | ILD_MASK));
  COLORREF background =
      list->background == CLR_DEFAULT ? GetSysColor(COLOR_WINDOW) : list->background;
  int blend = (style & ILD_BLEND50) ? 50 : (style & ILD_BLEND25) ? 25 : 0;
  COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
  auto mix = [](int a, int b, int percent) { return (a * (100 - percent) + b * percent) / 100; };
  for (int row = 0; row < list->cy; ++row) {
    for (int col = 0; col < list->cx; ++col) {
      size_t i =
          static_cast<size_t>(row) * static_cast<size_t>(list->cx) + static_cast<size_t>(col);
      int a = img.alpha[i];
      if (style & ILD_MASK) {
        // The mask alone: black where the image is opaque, white where it is transparent.
        SetPixel(dc, x + col, y + row, a ? RGB(0, 0, 0) : RGB(255, 255, 255));
        continue;
      }
      COLORREF under;
      if (a == 255)
        under = 0;
      else if (fill)
        under = background;
      else if (a == 0)
        continue;
      else
        under = GetPixel(dc, x + col, y + row);
      uint32_t p = img.pixels[i];
      int r = static_cast<int>((p >> 16) & 0xFF), g = static_cast<int>((p >> 8) & 0xFF),
          b = static_cast<int>(p & 0xFF);
      if (a < 255) {
        r = (r * a + GetRValue(under) * (255 - a)) / 255;
        g = (g * a + GetGValue(under) * (255 - a)) / 255;
        b = (b * a + GetBValue(under) * (255 - a)) / 255;
      }
      if (blend) {
        r = mix(r, GetRValue(highlight), blend);
        g = mix(g, GetGValue(highlight), blend);
        b = mix(b, GetBValue(highlight), blend);
      }
      SetPixel(dc, x + col, y + row, RGB(r, g, b));
    }
  }
  return TRUE;
}
