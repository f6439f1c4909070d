// Bitmaps and DIB sections: pixel layouts, the shadow surfaces drawing goes through, and the
// calls that create and read them.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/gdi/GdiExt.h"
#include "platform/gdi/GdiObjects.h"
#include "platform/win/Memory.h"
#include "platform/win/Status.h"

namespace gdi {

namespace {

// A bitmap's bits may not exceed 1 GiB: more is no page or picture this system draws, and
// the cap keeps a hostile header from asking for unbounded memory.
constexpr size_t kMaxBitmapBytes = size_t{1} << 30;
// At 32 bits a pixel a row of this width takes 1 MiB, so stride times height reaches at most 2^38
// and cannot wrap a 64-bit size_t before it is compared with the byte cap.
constexpr int kMaxDimension = 1 << 18;

// Finds where a colour mask starts and how many bits it has: 0x03E0 gives shift 5 and width 5.
// Only the lowest unbroken run of ones is counted.
void MaskShift(DWORD mask, int* shift, int* width) {
  *shift = 0;
  *width = 0;
  // A zero mask has to leave here, because the loop below would never find a set bit to stop at.
  if (!mask)
    return;
  while (!(mask & 1)) {
    mask >>= 1;
    ++*shift;
  }
  while (mask & 1) {
    mask >>= 1;
    ++*width;
  }
}

// Scales a channel of `width` bits to 8 bits. With width 5, 16 becomes 128 | 4 = 132 and 31
// becomes 248 | 7 = 255. Wider channels lose their low bits instead.
uint32_t Expand(uint32_t value, int width) {
  if (width <= 0)
    return 0;
  if (width >= 8)
    return value >> (width - 8);
  // Replicate the high bits into the low ones so that full scale maps to 255.
  uint32_t v = value << (8 - width);
  // Narrow channels need several rounds. With width 3, the value 5 starts as 160, becomes 180
  // after the first round and 182 after the second.
  for (int w = width; w < 8; w += width)
    v |= v >> width;
  return v & 0xFF;
}

}  // namespace

// Bytes per row, rounded up to a multiple of 4 as DIB rows require: 5 pixels at 24 bits are 120
// bits, which gives 16 bytes.
size_t DibStride(int width, int bpp) {
  return ((static_cast<size_t>(width) * bpp + 31) / 32) * 4;
}

// Checks the header and derives the layout that Read works from. The palette is copied but the
// pixels are only pointed to, so `data` must outlive the view. Fields are filled in along the way,
// so after a false return the view must not be used.
bool DibView::Init(const BITMAPINFO* info, UINT usage, const void* data, size_t bits_size) {
  if (!info)
    return false;
  const BITMAPINFOHEADER& h = info->bmiHeader;
  // The height is bounded on both sides because a negative one marks top-down rows. The lower
  // bound also keeps the negation below from overflowing.
  if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 ||
      h.biWidth > kMaxDimension || h.biHeight > kMaxDimension || h.biHeight < -kMaxDimension)
    return false;
  bpp = h.biBitCount;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
    return false;
  if (h.biCompression != BI_RGB && !(h.biCompression == BI_BITFIELDS && (bpp == 16 || bpp == 32)))
    return false;
  width = h.biWidth;
  height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  top_down = h.biHeight < 0;
  stride = DibStride(width, bpp);
  if (stride * static_cast<size_t>(height) > kMaxBitmapBytes)
    return false;
  // SIZE_MAX means the caller does not know the size of the pixel data, and the length check is
  // then skipped.
  if (bits_size != SIZE_MAX && bits_size < stride * static_cast<size_t>(height))
    return false;
  bits = static_cast<const uint8_t*>(data);
  const uint8_t* after = reinterpret_cast<const uint8_t*>(info) + h.biSize;
  palette.clear();
  if (bpp <= 8) {
    // A colour count of zero stands for a full table, and a count above what the depth can index
    // is cut down to that.
    size_t count = h.biClrUsed ? h.biClrUsed : (size_t{1} << bpp);
    if (count > (size_t{1} << bpp))
      count = size_t{1} << bpp;
    // The table gets its full size even when the header supplies fewer colours, so that no pixel
    // value can index past it. An 8-bit image with 16 colours still has 256 entries, the other 240
    // black.
    palette.resize(size_t{1} << bpp, 0);
    for (size_t i = 0; i < count; ++i) {
      if (usage == DIB_PAL_COLORS) {
        // Indices into the default palette: its first 20 colours are what DCs here have.
        palette[i] = 0;
      } else {
        RGBQUAD q;
        std::memcpy(&q, after + i * 4, 4);
        palette[i] = (q.rgbRed << 16) | (q.rgbGreen << 8) | q.rgbBlue;
      }
    }
  }
  if (h.biCompression == BI_BITFIELDS) {
    std::memcpy(masks, after, 12);
  } else if (bpp == 16) {
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  } else if (bpp == 32) {
    masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  }
  for (int i = 0; i < 3; ++i)
    MaskShift(masks[i], &shifts[i], &widths[i]);
  return true;
}

// Returns the pixel as 0x00RRGGBB whatever the stored layout. Coordinates are not checked, so
// callers clip them to the image first.
uint32_t DibView::Read(int x, int y) const {
  const uint8_t* row = Row(y);
  const ptrdiff_t at = x;
  switch (bpp) {
    case 1:
      // The leftmost pixel sits in the highest bit of its byte: x = 10 is byte 1, shifted right by
      // 5.
      return palette[(row[x >> 3] >> (7 - (x & 7))) & 1];
    case 4:
      // An even x is the high half of the byte and an odd x the low half.
      return palette[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF];
    case 8:
      return palette[row[x]];
    case 16: {
      // The low byte comes first. With the default 5-5-5 masks 0x7C1F splits into red 31, green 0
      // and blue 31, which expand to 0xFF00FF.
      const uint32_t v = row[2 * at] | (row[2 * at + 1] << 8);
      return (Expand((v & masks[0]) >> shifts[0], widths[0]) << 16) |
             (Expand((v & masks[1]) >> shifts[1], widths[1]) << 8) |
             Expand((v & masks[2]) >> shifts[2], widths[2]);
    }
    case 24:
      return (row[3 * at + 2] << 16) | (row[3 * at + 1] << 8) | row[3 * at];
    case 32: {
      uint32_t v;
      std::memcpy(&v, row + 4 * at, 4);
      // With the standard masks the stored value already has the wanted order, so only the unused
      // top byte has to be cleared.
      if (masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF)
        return v & 0xFFFFFF;
      return (Expand((v & masks[0]) >> shifts[0], widths[0]) << 16) |
             (Expand((v & masks[1]) >> shifts[1], widths[1]) << 8) |
             Expand((v & masks[2]) >> shifts[2], widths[2]);
    }
  }
  // Reached only when bpp is none of the six depths above.
  return 0;
}

namespace {
// Blocks from this size on are mapped by VirtualAlloc (huge pages, zero-filled); smaller ones
// come from the heap.
constexpr size_t kVirtualBlock = size_t{1} << 20;

// Returns null on failure. The block must go back through VirtualFree with MEM_RELEASE, never
// through free.
uint8_t* AllocateVirtual(size_t bytes) {
  return static_cast<uint8_t*>(
      VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

// The last released block of one use, kept for the next block of the same size: a run that
// draws page after page reuses one mapped and faulted-in block instead of mapping a new one
// per page, which the system zeroes page by page on first touch. A shadow needs no clearing:
// drawing imports every rectangle it touches before it reads or writes it. A bitmap's bits
// are filled by the caller of TakeBlock.
struct SpareBlock {
  // Guards `block` and `bytes`, which have to change together.
  std::mutex lock;
  // Null when nothing is kept. `bytes` may then still hold an old size, so `block` is tested
  // first.
  uint8_t* block = nullptr;
  size_t bytes = 0;
  ~SpareBlock() {
    if (block)
      VirtualFree(block, 0, MEM_RELEASE);
  }
};

// Shadows and bitmap bits have separate spares because their sizes often differ for the same page.
// With one shared slot, releasing the one would push out the other.
SpareBlock& SpareShadow() {
  static SpareBlock spare;
  return spare;
}

SpareBlock& SpareBits() {
  static SpareBlock spare;
  return spare;
}

// The spare block when its size is `bytes`, else a new zeroed block; `reused` says which.
uint8_t* TakeBlock(SpareBlock& spare, size_t bytes, bool* reused) {
  {
    std::lock_guard<std::mutex> guard(spare.lock);
    // The size must match exactly. A spare of another size stays where it is until the next
    // release replaces it.
    if (spare.block && spare.bytes == bytes) {
      uint8_t* block = spare.block;
      // Emptying the slot under the lock hands the block to this caller alone, so two threads
      // cannot receive the same memory.
      spare.block = nullptr;
      *reused = true;
      return block;
    }
  }
  *reused = false;
  // Mapped after the lock is given up, so that other threads need not wait for the system call.
  // The result may be null.
  return AllocateVirtual(bytes);
}

// Takes ownership of the block and keeps it as the spare, freeing the one kept before. `bytes`
// must be the size it was taken with, since TakeBlock relies on it for the match.
void ReleaseBlock(SpareBlock& spare, uint8_t* block, size_t bytes) {
  uint8_t* old = nullptr;
  {
    std::lock_guard<std::mutex> guard(spare.lock);
    old = spare.block;
    spare.block = block;
    spare.bytes = bytes;
  }
  if (old)
    VirtualFree(old, 0, MEM_RELEASE);
}
}  // namespace

// The surface goes first because it may draw into the shadow or into the bitmap's own bits, and
// cairo does not own memory passed to create_for_data.
Bitmap::~Bitmap() {
  if (surface_)
    cairo_surface_destroy(surface_);
  if (shadow_)
    ReleaseBlock(SpareShadow(), shadow_, shadow_bytes_);
  if (owned) {
    // The size is worked out again from the view and must equal what Allocate asked for, so the
    // stride and height of an owned bitmap must not change after allocation.
    if (virtual_data_)
      ReleaseBlock(SpareBits(), data, view.stride * static_cast<size_t>(view.height));
    else
      std::free(data);
  }
}

// Meant for a fresh Bitmap, as nothing already held is released here. The depth is not checked, so
// callers validate it. On failure `owned` is left alone and the destructor has no bits to free.
bool Bitmap::Allocate(int w, int h, int bpp, bool top_down, uint8_t fill) {
  if (w <= 0 || h <= 0 || w > kMaxDimension || h > kMaxDimension)
    return false;
  const size_t stride = DibStride(w, bpp);
  if (stride * static_cast<size_t>(h) > kMaxBitmapBytes)
    return false;
  const size_t bytes = stride * static_cast<size_t>(h);
  // Remembered because the destructor must return the memory the way it came. A 1000 by 1000
  // bitmap at 24 bits needs 3,000,000 bytes and is mapped, while one of 100 by 100 comes from
  // calloc.
  virtual_data_ = bytes >= kVirtualBlock;
  bool reused = false;
  data = virtual_data_ ? TakeBlock(SpareBits(), bytes, &reused)
                       : static_cast<uint8_t*>(std::calloc(bytes, 1));
  if (!data)
    return false;
  // New blocks come zeroed; a reused one holds the last bitmap's pixels.
  if (fill != 0 || reused)
    std::memset(data, fill, bytes);
  Wrap(w, h, bpp, top_down, data, stride);
  // Has to follow Wrap, which marks the bits as borrowed.
  owned = true;
  // A new two-colour bitmap is black on white.
  if (bpp == 1)
    view.palette[1] = 0xFFFFFF;
  return true;
}

// Describes existing memory without taking ownership: the caller keeps `bits` alive and frees it,
// unless `owned` is set afterwards as Allocate does. 16-bit pixels start as 5-5-5, 32-bit ones as
// 8-8-8, and palettes start all black.
void Bitmap::Wrap(int w, int h, int bpp, bool top_down, uint8_t* bits, size_t stride) {
  owned = false;
  data = bits;
  view.width = w;
  view.height = h;
  view.bpp = bpp;
  view.top_down = top_down;
  view.stride = stride;
  view.bits = bits;
  if (bpp == 16)
    view.masks[0] = 0x7C00, view.masks[1] = 0x03E0, view.masks[2] = 0x001F;
  else if (bpp == 32)
    view.masks[0] = 0xFF0000, view.masks[1] = 0xFF00, view.masks[2] = 0xFF;
  for (int i = 0; i < 3; ++i)
    MaskShift(view.masks[i], &view.shifts[i], &view.widths[i]);
  if (bpp <= 8)
    view.palette.assign(size_t{1} << bpp, 0);
}

// Picks the palette entry with the smallest squared RGB distance. Between black and white,
// 0x808080 is 49152 from black and 48387 from white, so white wins. An empty palette gives 0.
uint32_t Bitmap::Nearest(uint32_t xrgb) const {
  int best = 0;
  int best_distance = 1 << 30;
  for (size_t i = 0; i < view.palette.size(); ++i) {
    const uint32_t p = view.palette[i];
    const int dr = static_cast<int>((p >> 16) & 0xFF) - static_cast<int>((xrgb >> 16) & 0xFF);
    const int dg = static_cast<int>((p >> 8) & 0xFF) - static_cast<int>((xrgb >> 8) & 0xFF);
    const int db = static_cast<int>(p & 0xFF) - static_cast<int>(xrgb & 0xFF);
    const int distance = dr * dr + dg * dg + db * db;
    // The strict comparison makes the lowest index win among equal distances, so duplicate colours
    // resolve to the first one.
    if (distance < best_distance) {
      best_distance = distance;
      best = static_cast<int>(i);
      if (distance == 0)
        break;
    }
  }
  return static_cast<uint32_t>(best);
}

// The counterpart of DibView::Read: stores an RGB colour in the bitmap's own layout, with the
// nearest palette entry at 8 bits and below. Coordinates must already lie inside the bitmap.
void Bitmap::Write(int x, int y, uint32_t xrgb) {
  uint8_t* row = Row(y);
  const ptrdiff_t at = x;
  switch (view.bpp) {
    case 1: {
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
      if (Nearest(xrgb))
        row[x >> 3] |= bit;
      else
        row[x >> 3] &= static_cast<uint8_t>(~bit);
      break;
    }
    case 4: {
      const uint8_t index = static_cast<uint8_t>(Nearest(xrgb));
      // Two pixels share the byte, so the neighbour's half is kept.
      if (x & 1)
        row[x >> 1] = static_cast<uint8_t>((row[x >> 1] & 0xF0) | index);
      else
        row[x >> 1] = static_cast<uint8_t>((row[x >> 1] & 0x0F) | (index << 4));
      break;
    }
    case 8:
      row[x] = static_cast<uint8_t>(Nearest(xrgb));
      break;
    case 16: {
      uint32_t v = 0;
      const uint32_t c[3] = {(xrgb >> 16) & 0xFF, (xrgb >> 8) & 0xFF, xrgb & 0xFF};
      for (int i = 0; i < 3; ++i) {
        const int w = view.widths[i];
        // Narrow channels keep their high bits, which undoes Expand: 132 in a 5-bit channel is
        // stored as 16 and reads back as 132. A channel without mask bits becomes 0.
        const uint32_t q = w >= 8 ? c[i] << (w - 8) : c[i] >> (8 - w);
        v |= (q << view.shifts[i]) & view.masks[i];
      }
      row[2 * at] = static_cast<uint8_t>(v);
      row[2 * at + 1] = static_cast<uint8_t>(v >> 8);
      break;
    }
    case 24:
      row[3 * at] = static_cast<uint8_t>(xrgb);
      row[3 * at + 1] = static_cast<uint8_t>(xrgb >> 8);
      row[3 * at + 2] = static_cast<uint8_t>(xrgb >> 16);
      break;
    case 32: {
      uint32_t v = xrgb & 0xFFFFFF;
      if (!(view.masks[0] == 0xFF0000 && view.masks[1] == 0xFF00 && view.masks[2] == 0xFF)) {
        v = 0;
        const uint32_t c[3] = {(xrgb >> 16) & 0xFF, (xrgb >> 8) & 0xFF, xrgb & 0xFF};
        for (int i = 0; i < 3; ++i) {
          const int w = view.widths[i];
          const uint32_t q = w >= 8 ? c[i] << (w - 8) : c[i] >> (8 - w);
          v |= (q << view.shifts[i]) & view.masks[i];
        }
      }
      std::memcpy(row + 4 * at, &v, 4);
      break;
    }
  }
}

// Creates the cairo surface on first use and keeps it. Either it draws straight into the bitmap's
// bits, or it is a separate shadow whose pixels are not filled in here: Import must load a
// rectangle before drawing and Export must write it back.
cairo_surface_t* Bitmap::Surface() {
  if (surface_)
    return surface_;
  const bool standard32 = view.bpp == 32 && view.masks[0] == 0xFF0000 && view.masks[1] == 0xFF00 &&
                          view.masks[2] == 0xFF;
  // Cairo can use the bits in place only if the pixel order, the row direction and the stride all
  // match its RGB24 format. Bottom-up or paletted bitmaps therefore go through a shadow.
  if (standard32 && view.top_down &&
      static_cast<int>(view.stride) ==
          cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, view.width)) {
    direct_ = true;
    surface_ = cairo_image_surface_create_for_data(data, CAIRO_FORMAT_RGB24, view.width,
                                                   view.height, static_cast<int>(view.stride));
  } else {
    direct_ = false;
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, view.width);
    const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(view.height);
    // Cairo reports a negative stride for a width it cannot handle, so the sign is tested before
    // `bytes` is trusted.
    if (stride > 0 && bytes >= kVirtualBlock) {
      bool reused = false;
      shadow_ = TakeBlock(SpareShadow(), bytes, &reused);
      shadow_bytes_ = bytes;
    }
    // Small shadows, and large ones whose block could not be had, live in memory that cairo
    // allocates and frees with the surface.
    if (shadow_)
      surface_ = cairo_image_surface_create_for_data(shadow_, CAIRO_FORMAT_RGB24, view.width,
                                                     view.height, stride);
    else
      surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, view.width, view.height);
  }
  return surface_;
}

// Returns a large shadow block for reuse; a later Surface call builds a new one. Nothing is copied
// back here, so drawing that must last has to be exported first. Shadows in cairo's own memory
// stay, as `shadow_` is null for them.
void Bitmap::DropShadow() {
  // Only a shadow nobody else holds (a pattern made from the surface keeps it) is given up.
  if (!surface_ || direct_ || !shadow_ || cairo_surface_get_reference_count(surface_) != 1)
    return;
  // The surface must be gone before its block is released, because another bitmap may take the
  // block at once.
  cairo_surface_destroy(surface_);
  surface_ = nullptr;
  ReleaseBlock(SpareShadow(), shadow_, shadow_bytes_);
  shadow_ = nullptr;
  shadow_bytes_ = 0;
}

namespace {
// Cuts a rectangle to the bitmap. One that lies wholly outside comes back with left >= right or
// top >= bottom, which callers test for before using it.
RECT ClampTo(RECT r, int w, int h) {
  r.left = std::max<LONG>(r.left, 0);
  r.top = std::max<LONG>(r.top, 0);
  r.right = std::min<LONG>(r.right, w);
  r.bottom = std::min<LONG>(r.bottom, h);
  return r;
}
}  // namespace

// Copies a rectangle from the bitmap's bits to the shadow, converting to 0x00RRGGBB. Direct
// surfaces need no copy because they share the bits.
void Bitmap::Import(const RECT& rect) {
  cairo_surface_t* s = Surface();
  if (direct_)
    return;
  const RECT r = ClampTo(rect, view.width, view.height);
  if (r.left >= r.right || r.top >= r.bottom)
    return;
  // Cairo requires a flush before its pixels are touched directly and a dirty mark afterwards;
  // without them it may work from outdated contents.
  cairo_surface_flush(s);
  uint8_t* base = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = r.top; y < r.bottom; ++y) {
    uint32_t* out = reinterpret_cast<uint32_t*>(base + static_cast<size_t>(y) * stride);
    if (view.bpp == 24) {
      const uint8_t* in = view.Row(y);
      for (ptrdiff_t x = r.left; x < r.right; ++x)
        out[x] = (in[3 * x + 2] << 16) | (in[3 * x + 1] << 8) | in[3 * x];
    } else if (raw32 && view.bpp == 32) {
      // With `raw32` all four bytes are carried over unchanged, including the top one that Read
      // would clear or the masks would ignore.
      std::memcpy(out + r.left, view.Row(y) + 4 * ptrdiff_t{r.left},
                  4 * static_cast<size_t>(r.right - r.left));
    } else {
      for (int x = r.left; x < r.right; ++x)
        out[x] = view.Read(x, y);
    }
  }
  cairo_surface_mark_dirty_rectangle(s, r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// Writes a rectangle of the shadow back to the bitmap's bits. Every pixel in it is overwritten, so
// the area must have been imported before, or leftovers of a reused block would land in the
// bitmap. Without a surface nothing was drawn.
void Bitmap::Export(const RECT& rect) {
  if (!surface_ || direct_)
    return;
  const RECT r = ClampTo(rect, view.width, view.height);
  if (r.left >= r.right || r.top >= r.bottom)
    return;
  cairo_surface_flush(surface_);
  const uint8_t* base = cairo_image_surface_get_data(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  for (int y = r.top; y < r.bottom; ++y) {
    const uint32_t* in = reinterpret_cast<const uint32_t*>(base + static_cast<size_t>(y) * stride);
    if (view.bpp == 24) {
      uint8_t* out = Row(y);
      for (ptrdiff_t x = r.left; x < r.right; ++x) {
        out[3 * x] = static_cast<uint8_t>(in[x]);
        out[3 * x + 1] = static_cast<uint8_t>(in[x] >> 8);
        out[3 * x + 2] = static_cast<uint8_t>(in[x] >> 16);
      }
    } else if (raw32 && view.bpp == 32) {
      std::memcpy(Row(y) + 4 * ptrdiff_t{r.left}, in + r.left,
                  4 * static_cast<size_t>(r.right - r.left));
    } else {
      // The slow path for the remaining layouts. With a palette each colour is stored as its
      // nearest entry, so shades the palette lacks are lost.
      for (int x = r.left; x < r.right; ++x)
        Write(x, y, in[x] & 0xFFFFFF);
    }
  }
}

// Null covers both a rejected size and a failed allocation. The callers below report either as
// ERROR_NOT_ENOUGH_MEMORY.
std::shared_ptr<Bitmap> NewBitmap(int w, int h, int bpp, bool top_down, uint8_t fill) {
  auto bitmap = std::make_shared<Bitmap>();
  if (!bitmap->Allocate(w, h, bpp, top_down, fill))
    return nullptr;
  return bitmap;
}

std::shared_ptr<Bitmap> NewBitmap(int w, int h, int bpp, bool top_down) {
  auto bitmap = std::make_shared<Bitmap>();
  if (!bitmap->Allocate(w, h, bpp, top_down))
    return nullptr;
  return bitmap;
}

}  // namespace gdi

using namespace gdi;

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bpp, const void* bits) {
  if (planes != 1 || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto bitmap = NewBitmap(width, height, static_cast<int>(bpp), true);
  if (!bitmap) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The flag makes CreateCompatibleBitmap produce monochrome bitmaps for a memory DC holding this
  // one, and makes blits to other targets use the destination's text and background colours.
  bitmap->mono_ddb = bpp == 1;
  if (bits) {
    // Device-dependent bits come with rows padded to 2 bytes.
    const size_t in_stride = ((static_cast<size_t>(width) * bpp + 15) / 16) * 2;
    // Input rows may be shorter than the bitmap's 4-byte rows. Ten pixels at 1 bit take 2 bytes in
    // the input and 4 here; copying only 2 avoids reading into the next row.
    const size_t copy = std::min(in_stride, bitmap->view.stride);
    for (int y = 0; y < height; ++y)
      std::memcpy(bitmap->Row(y), static_cast<const uint8_t*>(bits) + y * in_stride, copy);
  }
  return static_cast<HBITMAP>(Insert(bitmap));
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
  auto dc = LookupDc(hdc);
  if (!dc)
    return nullptr;
  // A memory DC with its default monochrome bitmap makes monochrome bitmaps, as on Windows.
  if (dc->dc_kind == DcKind::kMemory && dc->st.bitmap && dc->st.bitmap->mono_ddb)
    return CreateBitmap(width, height, 1, 1, nullptr);
  // An empty size in either direction yields a 1 by 1 bitmap. Negative sizes still fail in
  // Allocate.
  if (width == 0 || height == 0)
    width = height = 1;
  auto bitmap = NewBitmap(width, height, 32, true);
  if (!bitmap) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return static_cast<HBITMAP>(Insert(bitmap));
}

HBITMAP gdi::CreateFilledDIBSection(const BITMAPINFO* info, UINT usage, void** bits, uint8_t fill) {
  // Cleared first so that each failure below leaves the caller with a null pointer.
  if (bits)
    *bits = nullptr;
  DibView view;
  // Used here only to check and decode the header, so no pixel pointer is given and the size is
  // passed as unknown.
  if (!view.Init(info, usage, nullptr, SIZE_MAX)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto bitmap = NewBitmap(view.width, view.height, view.bpp, view.top_down, fill);
  if (!bitmap) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // NewBitmap has set default colours and masks. They are replaced by those of the header, with
  // shifts and widths copied along because Read and Write use all three together.
  bitmap->view.palette = view.palette;
  std::memcpy(bitmap->view.masks, view.masks, sizeof(view.masks));
  std::memcpy(bitmap->view.shifts, view.shifts, sizeof(view.shifts));
  std::memcpy(bitmap->view.widths, view.widths, sizeof(view.widths));
  bitmap->dib = true;
  bitmap->x_ppm = info->bmiHeader.biXPelsPerMeter;
  bitmap->y_ppm = info->bmiHeader.biYPelsPerMeter;
  // The caller gets the bitmap's own memory, not a copy. It stays valid only as long as the bitmap
  // does.
  if (bits)
    *bits = bitmap->data;
  return static_cast<HBITMAP>(Insert(bitmap));
}

HBITMAP CreateDIBSection(HDC,
                         const BITMAPINFO* info,
                         UINT usage,
                         void** bits,
                         HANDLE section,
                         DWORD) {
  // File-mapping sections are not supported and are refused, so the bits always come from
  // NewBitmap.
  if (section) {
    if (bits)
      *bits = nullptr;
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return gdi::CreateFilledDIBSection(info, usage, bits, 0);
}

// Works in two modes: a zero bit count asks for the bitmap's header, otherwise scan lines are
// converted to 24 or 32 bits. Returns the number of lines, or 0 on failure.
int GetDIBits(HDC, HBITMAP handle, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT) {
  auto bitmap = LookupAs<Bitmap>(handle, Kind::kBitmap);
  if (!bitmap || !info || info->bmiHeader.biSize < sizeof(BITMAPINFOHEADER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BITMAPINFOHEADER& h = info->bmiHeader;
  if (h.biBitCount == 0) {
    // Fill in the header only.
    h.biWidth = bitmap->width();
    // The negative height of top-down rows is reported only for DIB sections. Other bitmaps show a
    // positive height even though they are stored top-down.
    h.biHeight = bitmap->view.top_down && bitmap->dib ? -bitmap->height() : bitmap->height();
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bitmap->view.bpp);
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(bitmap->view.stride * bitmap->height());
    return bitmap->height();
  }
  // Nothing is scaled and no palette is produced, so the width must match and only plain 24-bit
  // and 32-bit output is accepted.
  if (h.biWidth != bitmap->width() || (h.biBitCount != 24 && h.biBitCount != 32) ||
      h.biCompression != BI_RGB) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  const bool top_down = h.biHeight < 0;
  if (height != bitmap->height() || start >= static_cast<UINT>(height))
    return 0;
  // Limits the request to what is left: with height 100 and start 90, asking for 50 lines gives
  // 10.
  lines = std::min<UINT>(lines, static_cast<UINT>(height) - start);
  if (!bits)
    return static_cast<int>(lines);
  const size_t stride = DibStride(h.biWidth, h.biBitCount);
  for (UINT i = 0; i < lines; ++i) {
    // Scan line numbers count from the bottom in a bottom-up DIB.
    const int scan = static_cast<int>(start + i);
    const int y = top_down ? scan : height - 1 - scan;
    // Output starts at the beginning of `bits` whatever `start` is, so the buffer needs room only
    // for the requested lines.
    uint8_t* out = static_cast<uint8_t*>(bits) + i * stride;
    for (int x = 0; x < h.biWidth; ++x) {
      const uint32_t p = bitmap->Read(x, y);
      const ptrdiff_t at = x;
      if (h.biBitCount == 24) {
        out[3 * at] = static_cast<uint8_t>(p);
        out[3 * at + 1] = static_cast<uint8_t>(p >> 8);
        out[3 * at + 2] = static_cast<uint8_t>(p >> 16);
      } else {
        std::memcpy(out + 4 * at, &p, 4);
      }
    }
  }
  return static_cast<int>(lines);
}

// Converts pixel by pixel through RGB, so the depth and palette of the input may differ from the
// bitmap's. The dimensions must be equal, as nothing is scaled or clipped.
int SetDIBits(HDC,
              HBITMAP handle,
              UINT start,
              UINT lines,
              const void* bits,
              const BITMAPINFO* info,
              UINT usage) {
  auto bitmap = LookupAs<Bitmap>(handle, Kind::kBitmap);
  DibView view;
  if (!bitmap || !bits || !view.Init(info, usage, bits, SIZE_MAX) ||
      view.width != bitmap->width() || view.height != bitmap->height() ||
      start >= static_cast<UINT>(view.height)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  lines = std::min<UINT>(lines, static_cast<UINT>(view.height) - start);
  for (UINT i = 0; i < lines; ++i) {
    const int scan = static_cast<int>(start + i);
    const int y = view.top_down ? scan : view.height - 1 - scan;
    for (int x = 0; x < view.width; ++x)
      bitmap->Write(x, y, view.Read(x, y));
  }
  return static_cast<int>(lines);
}

BOOL GdiFlush() {
  return TRUE;
}
