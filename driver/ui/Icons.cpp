/*
 * Turns icon descriptors into pixels on a device context through two caches per strip: the decoded
 * GDI+ bitmap, and a premultiplied copy made from it for AlphaBlend. DrawIcon gets the bitmap from
 * GetImage, converts it on the first draw and blends one icon's rectangle. g_lock guards both
 * caches and the GDI+ start state; it is not recursive, so GetImage must have returned before
 * DrawIcon takes the lock itself. ShutdownGdiplus empties the caches, which fill again on demand.
 */
#include "driver/ui/Icons.h"

#include <cstring>
#include <mutex>

#include "driver/shared/dialog/WindowBinding.h"
#include "platform/gdi/UserDraw.h"
#include "platform/kernel/Resource.h"
#include "platform/win/Status.h"
#include "platform/win/Stream.h"

namespace ui {

namespace {

std::mutex g_lock;
ULONG_PTR g_token = 0;
bool g_started = false;
GpBitmap* g_strips[kStripCount] = {};
// Set before the load is attempted, so a strip that failed is not decoded again on each call;
// ShutdownGdiplus clears it.
bool g_tried[kStripCount] = {};

// A strip's pixels as a premultiplied 32-bit bitmap in a memory DC, made on first drawing, so
// that icons are blended onto any DC with GDI.
struct StripPixels {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  // The bitmap the DC held when it was created, put back before the DC is deleted so that the
  // strip's own bitmap is free to be deleted.
  HGDIOBJ old = nullptr;
  int width = 0, height = 0;
};
StripPixels g_pixels[kStripCount];

void MakePixels(GpBitmap* image, StripPixels* out) {
  UINT width = 0, height = 0;
  GdipGetImageWidth(reinterpret_cast<GpImage*>(image), &width);
  GdipGetImageHeight(reinterpret_cast<GpImage*>(image), &height);
  if (width == 0 || height == 0 || width > 8192 || height > 1024)
    return;
  BITMAPINFO info{};
  // The negative height makes the rows run from the top down, so pixel (x, y) lies at y * width +
  // x; rows of 32-bit pixels need no padding.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER),
                    static_cast<LONG>(width),
                    -static_cast<LONG>(height),
                    1,
                    32,
                    BI_RGB,
                    0,
                    0,
                    0,
                    0,
                    0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC dc = bitmap ? CreateCompatibleDC(nullptr) : nullptr;
  if (!dc) {
    if (bitmap)
      DeleteObject(bitmap);
    return;
  }
  auto* row = static_cast<uint32_t*>(bits);
  for (UINT y = 0; y < height; ++y) {
    for (UINT x = 0; x < width; ++x) {
      ARGB c = 0;
      GdipBitmapGetPixel(image, static_cast<INT>(x), static_cast<INT>(y), &c);
      const uint32_t a = c >> 24;
      // AlphaBlend expects colours already multiplied by their alpha. Adding 127 rounds to the
      // nearest value: with alpha 128, a channel of 255 gives 32767 / 255 = 128 and one of 100
      // gives 12927 / 255 = 50.
      auto premultiplied = [&](int shift) { return (((c >> shift) & 0xFF) * a + 127) / 255; };
      row[y * width + x] =
          (a << 24) | (premultiplied(16) << 16) | (premultiplied(8) << 8) | premultiplied(0);
    }
  }
  out->old = SelectObject(dc, bitmap);
  out->dc = dc;
  out->bitmap = bitmap;
  out->width = static_cast<int>(width);
  out->height = static_cast<int>(height);
}

// The strip's PNG copied into a movable global block and decoded from a stream over it.
GpBitmap* LoadStrip(int strip) {
  HMODULE module = Prn::ResourceModule();
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(kStripIds[strip]), u"PNG");
  if (!resource)
    return nullptr;
  HGLOBAL loaded = LoadResource(module, resource);
  const DWORD size = SizeofResource(module, resource);
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes || size == 0)
    return nullptr;
  HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!copy)
    return nullptr;
  std::memcpy(GlobalLock(copy), bytes, size);
  GlobalUnlock(copy);
  IStream* stream = nullptr;
  // With TRUE the stream owns the block and frees it on its final release, so the block is freed
  // by hand only when no stream was made.
  if (CreateStreamOnHGlobal(copy, TRUE, &stream) != S_OK) {
    GlobalFree(copy);
    return nullptr;
  }
  GpBitmap* bitmap = nullptr;
  if (GdipCreateBitmapFromStream(stream, &bitmap) != Ok)
    bitmap = nullptr;
  stream->Release();
  return bitmap;
}

}  // namespace

CachedImage GetImage(uint32_t descriptor) {
  CachedImage out;
  out.width = IconWidth(descriptor);
  out.index = static_cast<int>(descriptor & 0xFF);
  const uint32_t strip = (descriptor >> 16) & 0xFF;
  // An unknown strip still returns the width and index, with a null image that makes DrawIcon draw
  // nothing.
  if (strip >= kStripCount)
    return out;
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_started) {
    GdiplusStartupInput input;
    if (GdiplusStartup(&g_token, &input, nullptr) != Ok)
      return out;
    g_started = true;
  }
  if (!g_tried[strip]) {
    g_tried[strip] = true;
    g_strips[strip] = LoadStrip(static_cast<int>(strip));
  }
  out.image = g_strips[strip];
  return out;
}

void DrawIcon(uint32_t descriptor, HDC dc, int x, int y, bool disabled) {
  const CachedImage icon = GetImage(descriptor);
  const uint32_t strip = (descriptor >> 16) & 0xFF;
  if (!icon.image || icon.width <= 0 || strip >= kStripCount)
    return;
  HDC source = nullptr;
  int strip_width = 0, height = 0;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    StripPixels& pixels = g_pixels[strip];
    // A failed conversion leaves dc null, so this draw shows nothing and the next one tries again.
    if (!pixels.dc)
      MakePixels(icon.image, &pixels);
    source = pixels.dc;
    strip_width = pixels.width;
    height = pixels.height;
  }
  // Icon 3 of width 16 starts at column 48 and needs a strip at least 64 pixels wide.
  const int source_x = icon.index * icon.width;
  if (!source || source_x + icon.width > strip_width)
    return;  // an index past the strip's end draws nothing
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  AlphaBlend(dc, x, y, icon.width, height, source, source_x, 0, icon.width, height, blend);
  if (disabled) {
    // Faded: every other pixel of the icon's square takes the face colour.
    for (int dy = 0; dy < height; ++dy) {
      for (int dx = (dy & 1); dx < icon.width; dx += 2)
        SetPixel(dc, x + dx, y + dy, GetSysColor(COLOR_BTNFACE));
    }
  }
}

void ShutdownGdiplus() {
  std::lock_guard<std::mutex> guard(g_lock);
  for (int i = 0; i < kStripCount; ++i) {
    StripPixels& pixels = g_pixels[i];
    if (pixels.dc) {
      SelectObject(pixels.dc, pixels.old);
      DeleteDC(pixels.dc);
      DeleteObject(pixels.bitmap);
    }
    pixels = StripPixels();
    // The strips are disposed while GDI+ is still running; its shutdown comes after the loop.
    if (g_strips[i])
      GdipDisposeImage(reinterpret_cast<GpImage*>(g_strips[i]));
    g_strips[i] = nullptr;
    g_tried[i] = false;
  }
  if (g_started)
    GdiplusShutdown(g_token);
  g_started = false;
}

}  // namespace ui
