// Conversions, colour reduction, rotation and mirroring of in-memory bitmaps.
#include "imaging/formats/bitmap/BitmapOps.h"

#include <cstring>
#include <string>

#include "imaging/base/RowConvert.h"
#include "imaging/base/system/Memory.h"
#include "imaging/convert/OrientRaster.h"
#include "imaging/convert/PixelConverter.h"
#include "imaging/formats/bitmap/Picture.h"
#include "imaging/reduce/ColorReducer.h"
#include "imaging/rotate/Rotate.h"

namespace glib {

namespace {

// Changes bitmaps in memory: pixel format, number of colours, row padding, angle and mirroring.
// ConvertTo chooses the road: a bitmap that has only a picture is drawn first, then the target
// format decides between reducing colours, unpacking indices, building 24- or 32-bit rows and the
// general row converter. These steps fill a new buffer and hand it to TakePixels last, which
// releases the old pixels and sets format and row length. Mirroring and the red-blue exchange work
// on the pixels where they are. A bytes_per_line of -1 stands for rows padded to four bytes, 0 for
// packed rows.
bool IsAligned(const CoreBitmap& h) {
  return h.bytes_per_line == -1 || (h.bytes_per_line > 0 && h.IsDwordAligned());
}

// Replaces the pixels of bitmap by new page memory, releasing the old ones when owned.
void TakePixels(MemoryBitmap& bitmap, uint8_t* pixels, EFormat format, bool aligned) {
  // Pixels that the bitmap does not own are left alone; releasing them stays with whoever lent
  // them.
  if (bitmap.owns != 0) {
    if (bitmap.release != nullptr) {
      // The callback is cleared before it runs, so it cannot be called a second time through this
      // bitmap.
      MemoryBitmap::ReleaseFn fn = bitmap.release;
      bitmap.release = nullptr;
      fn(&bitmap, bitmap.release_user);
    } else {
      FreePages(bitmap.header.pixels);
    }
  }
  // The new pixels are page memory that the bitmap now owns.
  bitmap.owns = 1;
  // With no callback, the next replacement uses FreePages, the partner of the AllocPages behind
  // the new pixels.
  bitmap.release = nullptr;
  bitmap.header.pixels = pixels;
  bitmap.header.format = format;
  // Only the two standard row lengths can be set here. A caller with another one writes it
  // afterwards, as RotateBitmap does; width, height and palette are also left to the callers.
  bitmap.header.bytes_per_line = aligned ? -1 : 0;
}

// Gives null for an empty image and for one whose size does not fit 32 bits, which most callers
// report as out of memory. The size is computed in 64 bits so that it cannot wrap: 50000 by 30000
// at 32 bits is 6,000,000,000 bytes and is refused, while at 8 bits it is 1,500,000,000 and
// passes.
uint8_t* NewImage(const CoreBitmap& h, uint32_t bits, bool aligned) {
  const uint64_t size =
      ImageBytes64(static_cast<uint64_t>(h.width), static_cast<uint64_t>(h.height), bits, aligned);
  if (size == 0 || size > UINT32_MAX)
    return nullptr;
  return static_cast<uint8_t*>(AllocPages(size));
}

// Converts every row through a PixelConverter into new memory of the target format.
ERetcode ConvertRows(MemoryBitmap& bitmap,
                     EFormat target,
                     bool aligned,
                     bool swap,
                     const char* caption) {
  CoreBitmap& h = bitmap.header;
  PixelConverter converter;
  // The converter exchanges red and blue itself, so the finished rows need no second pass.
  converter.swap = swap;
  const ERetcode setup = converter.Setup(h, target, aligned ? -1 : 0, false);
  if (!setup.ok())
    return setup;
  uint8_t* out = NewImage(h, BitsPerPixel(target), aligned);
  if (out == nullptr)
    return kOMEM;
  const uint64_t stride = RowBytes64(static_cast<uint64_t>(h.width), BitsPerPixel(target), aligned);
  ProgressCounter progress(static_cast<uint32_t>(stride), static_cast<uint32_t>(h.height),
                           bitmap.progress, bitmap.progress_user, caption);
  for (int32_t y = 0; y < h.height; ++y) {
    // The converter still reads the old pixels through the header, so they must stay until the
    // last row is done. A failed or cancelled run frees only the new buffer and leaves the bitmap
    // as it was.
    if (converter.ConvertRow(y, out + stride * static_cast<uint64_t>(y)) == nullptr) {
      FreePages(out);
      return kIERR;
    }
    if (!progress.Step(static_cast<uint32_t>(y))) {
      FreePages(out);
      return kUSRA;
    }
  }
  TakePixels(bitmap, out, target, aligned);
  return kRCOK;
}

// Packs one byte per pixel into bits (1 or 4) per pixel, first pixel in the high bits.
void PackIndices(uint8_t* dest, const uint8_t* src, int32_t width, uint32_t bits) {
  const uint32_t per_byte = 8 / bits;
  const uint32_t mask = (1u << bits) - 1;
  // Rounded up to whole bytes: 10 pixels at 1 bit take (10 + 7) / 8 = 2 bytes. They are cleared
  // first because the loop only ORs bits in.
  const size_t bytes = (static_cast<size_t>(width) * bits + 7) / 8;
  std::memset(dest, 0, bytes);
  for (int32_t x = 0; x < width; ++x) {
    // At 4 bits pixel 0 is shifted by 8 - 4 = 4 and pixel 1 by 0. At 1 bit pixel 9 lands in byte
    // 1, shifted by 8 - 1 * 2 = 6.
    const uint32_t shift = 8 - bits * (static_cast<uint32_t>(x) % per_byte + 1);
    dest[static_cast<uint32_t>(x) / per_byte] |= static_cast<uint8_t>((src[x] & mask) << shift);
  }
}

// Reduces to colors entries and packs the result at bits (1, 4 or 8) per pixel.
ERetcode ReduceAndPack(MemoryBitmap& bitmap,
                       int32_t colors,
                       uint32_t bits,
                       EFormat target,
                       bool aligned,
                       bool swap) {
  CoreBitmap& h = bitmap.header;
  // Quantize is asked for packed rows, so below its rows lie exactly h.width bytes apart. It also
  // writes the palette, which the later TakePixels does not touch. A negative count covers a
  // cancelled run too, and is answered with the out-of-memory code.
  if (Quantize(bitmap, colors, nullptr, swap, false, bitmap.dither) < 0)
    return kOMEM;
  if (bits == 8) {
    if (aligned) {
      // Quantize made packed one-byte rows; give them the asked padding.
      uint8_t* out = NewImage(h, 8, true);
      if (out == nullptr)
        return kOMEM;
      const uint64_t stride = RowBytes64(static_cast<uint64_t>(h.width), 8, true);
      for (int32_t y = 0; y < h.height; ++y)
        std::memcpy(out + stride * uint64_t(y), h.pixels + uint64_t(h.width) * uint64_t(y),
                    static_cast<size_t>(h.width));
      TakePixels(bitmap, out, target, true);
    }
    // Without padding the rows from Quantize are already the result, and only the format is left
    // to set.
    h.format = target;
    return kRCOK;
  }
  uint8_t* out = NewImage(h, bits, aligned);
  if (out == nullptr)
    return kOMEM;
  const uint64_t stride = RowBytes64(static_cast<uint64_t>(h.width), bits, aligned);
  // By now h.pixels holds the one-byte indices made by Quantize, not the caller's original pixels.
  for (int32_t y = 0; y < h.height; ++y)
    PackIndices(out + stride * uint64_t(y), h.pixels + uint64_t(h.width) * uint64_t(y), h.width,
                bits);
  TakePixels(bitmap, out, target, aligned);
  return kRCOK;
}

// Unpacks 1- or 4-bit indices to one byte per pixel, keeping the palette.
ERetcode UnpackIndices(MemoryBitmap& bitmap, bool aligned) {
  CoreBitmap& h = bitmap.header;
  // Depth and row length of the source are read first, because TakePixels overwrites the format
  // and the line length they come from.
  const uint32_t bits = h.BitsPerPixel();
  uint8_t* out = NewImage(h, 8, aligned);
  if (out == nullptr)
    return kOMEM;
  const uint64_t stride = RowBytes64(static_cast<uint64_t>(h.width), 8, aligned);
  const uint64_t src_stride = h.GetRowBytes();
  for (int32_t y = 0; y < h.height; ++y) {
    const uint8_t* s = h.pixels + src_stride * uint64_t(y);
    uint8_t* d = out + stride * uint64_t(y);
    for (int32_t x = 0; x < h.width; ++x) {
      const uint32_t bit = static_cast<uint32_t>(x) * bits;
      // At 4 bits pixel 1 starts at bit 4, so byte 0 is shifted by 8 - 4 - 4 = 0 and gives its low
      // half. At 1 bit pixel 10 is in byte 1, shifted by 8 - 1 - 2 = 5.
      d[x] = static_cast<uint8_t>((s[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1));
    }
  }
  // The count follows the old depth: 2 entries for 1 bit, 4 for 2 bits, 16 for 4 bits.
  bitmap.palette_entries = 1 << bits;
  TakePixels(bitmap, out, EFormat::kIndexed8, aligned);
  return kRCOK;
}

// Palette of an indexed or 1-bit source; null (black and white) for a 1-bit bitmap whose
// first two entries are equal, which is how a bitmap without a palette looks.
const uint32_t* SourcePalette(const CoreBitmap& h) {
  // The top byte is masked out, so two entries that differ only there still count as equal.
  if (h.BitsPerPixel() == 1 && (h.palette[0] & 0xFFFFFF) == (h.palette[1] & 0xFFFFFF))
    return nullptr;
  return h.palette;
}

// One row of the formats the conversions know by name into 3- or 4-byte pixels (4: alpha 255
// unless the source has its own); false for other formats.
bool TrueColourRow(const CoreBitmap& h, const uint8_t* s, uint8_t* d, bool four, bool swap) {
  const auto n = static_cast<size_t>(h.width);
  // Each case picks one of four routines by pixel size and channel order. The plain copies serve
  // the cases where the source already has the wanted size and order.
  switch (h.format) {
    case EFormat::kGray1:
    case EFormat::kIndexed1:
    case EFormat::kIndexed4:
    case EFormat::kIndexed8: {
      const uint32_t* palette = SourcePalette(h);
      const uint32_t bits = h.BitsPerPixel();
      if (four)
        swap ? ExpandToRgba32Swapped(d, s, n, palette, bits)
             : ExpandToRgb32(d, s, n, palette, bits);
      else
        swap ? ExpandToRgb24Swapped(d, s, n, palette, bits) : ExpandToRgb24(d, s, n, palette, bits);
      return true;
    }
    case EFormat::kRgb24:
      if (four)
        swap ? RGB24ToBGRA32(d, s, n, 255) : Rgb24ToRgb32(d, s, n, 255);
      else
        swap ? SwapCopy24(d, s, n) : static_cast<void>(std::memcpy(d, s, n * 3));
      return true;
    case EFormat::kRgb48:
      if (four)
        swap ? RGB48ToBGRA32(d, s, n, 255) : Rgb48ToRgb32(d, s, n, 255);
      else
        swap ? Rgb48ToBgr24(d, s, n) : Rgb48ToRgb24(d, s, n);
      return true;
    case EFormat::kRgba32:
      if (four)
        swap ? SwapRedBlue32Copy(d, s, n) : static_cast<void>(std::memcpy(d, s, n * 4));
      else
        swap ? Rgb32ToBgr24(d, s, n) : Rgb32ToRgb24(d, s, n);
      return true;
    case EFormat::kRgba64:
      if (four)
        swap ? Rgb64ToBgr32(d, s, n, 255) : Rgb64ToRgb32(d, s, n, 255);
      else
        swap ? Rgb64ToBgr24(d, s, n) : Rgb64ToRgb24(d, s, n);
      return true;
    // The false answer sends ToTrueColour to its PixelConverter; the destination has not been
    // written.
    default:
      return false;
  }
}

// RGB_24 or RGBA_32 pixels from any source: the named formats by their row converters,
// others through a PixelConverter.
ERetcode ToTrueColour(MemoryBitmap& bitmap, bool four, bool aligned, bool swap) {
  CoreBitmap& h = bitmap.header;
  const uint32_t bits = four ? 32 : 24;
  uint8_t* out = NewImage(h, bits, aligned);
  if (out == nullptr)
    return kOMEM;
  const uint64_t stride = RowBytes64(static_cast<uint64_t>(h.width), bits, aligned);
  const uint64_t source_stride = h.GetRowBytes();
  const auto n = static_cast<size_t>(h.width);
  PixelConverter fallback;
  // Converting the first row shows whether the format is one of the named ones. The loop converts
  // that row again, with the same result. The fallback is set up only when this answer is false.
  const bool named = TrueColourRow(h, h.pixels, out, four, swap);
  // Formats no converter knows leave their rows zero.
  const bool converted =
      named || fallback.Setup(h, four ? EFormat::kRgba32 : EFormat::kRgb24, -1, false).ok();
  ProgressCounter progress(static_cast<uint32_t>(stride), static_cast<uint32_t>(h.height),
                           bitmap.progress, bitmap.progress_user, "prepare...");
  for (int32_t y = 0; y < h.height; ++y) {
    uint8_t* d = out + stride * uint64_t(y);
    if (named) {
      TrueColourRow(h, h.pixels + source_stride * uint64_t(y), d, four, swap);
    } else if (converted) {
      if (fallback.ConvertRow(y, d) == nullptr) {
        FreePages(out);
        return kIERR;
      }
      // The fallback was set up without its swap flag, so the exchange is done on the finished
      // row. The named converters have already done it in theirs.
      if (swap)
        four ? SwapRedBlue32(d, n) : SwapRedBlue24(d, n);
    }
    if (!progress.Step(static_cast<uint32_t>(y))) {
      FreePages(out);
      return kUSRA;
    }
  }
  // Saved now because TakePixels overwrites it. Putting back 0 or -1 is right for 4-byte pixels,
  // as 5 pixels take 20 bytes with or without padding. A positive length described the old rows
  // and is dropped.
  const int32_t old_line = h.bytes_per_line;
  TakePixels(bitmap, out, four ? EFormat::kRgba32 : EFormat::kRgb24, aligned);
  // Four-byte rows are aligned either way: RGBA_32 keeps the bytes-per-line value it had.
  if (four && old_line <= 0)
    h.bytes_per_line = old_line;
  return kRCOK;
}

// Exchanges the lowest and the third byte of each entry and keeps the other two: 0xFF112233
// becomes 0xFF332211. A second call would undo the first.
void SwapPalette(uint32_t* palette, int count) {
  for (int i = 0; i < count; ++i) {
    const uint32_t v = palette[i];
    palette[i] = (v & 0xFF00FF00u) | ((v >> 16) & 0xFF) | ((v & 0xFF) << 16);
  }
}

}  // namespace

// Returns the number of palette entries, or -1 when there is no image, no memory, no converter or
// the run is cancelled. Each of these returns comes before TakePixels, so the bitmap then keeps
// its old pixels and palette.
int32_t Quantize(MemoryBitmap& bitmap,
                 int32_t colors,
                 const char* caption,
                 bool swap,
                 bool dword_aligned,
                 int32_t option) {
  CoreBitmap& h = bitmap.header;
  if (h.pixels == nullptr || h.width <= 0 || h.height <= 0)
    return -1;
  // A request outside 2 to 256 is moved to the nearest limit instead of being refused.
  colors = colors > 256 ? 256 : (colors < 2 ? 2 : colors);
  std::string text = caption != nullptr && caption[0] != 0 ? std::string(caption) + "; Quantize..."
                                                           : std::string("Quantize...");
  // Every source goes through 24-bit rows (blue, green, red) into the reducer.
  PixelConverter to24;
  if (!to24.Setup(h, EFormat::kRgb24, 0, false).ok())
    return -1;
  const uint64_t stride = RowBytes64(static_cast<uint64_t>(h.width), 8, dword_aligned);
  uint8_t* out = NewImage(h, 8, dword_aligned);
  if (out == nullptr)
    return -1;
  uint32_t palette[256] = {};
  uint32_t count = 0;
  ProgressCounter progress(static_cast<uint32_t>(h.width) * 3, static_cast<uint32_t>(h.height),
                           bitmap.progress, bitmap.progress_user, text.c_str());
  // With all 256 grays allowed, a pixel's brightness can serve as its index, so no colours need to
  // be counted.
  if (bitmap.gray != 0 && colors == 256) {
    for (int32_t y = 0; y < h.height; ++y) {
      const uint8_t* row = to24.ConvertRow(y, nullptr);
      uint8_t* d = out + stride * uint64_t(y);
      for (int32_t x = 0; x < h.width; ++x) {
        const uint8_t* p = row + 3 * static_cast<size_t>(x);
        // The weights add up to 256, so the shift by 8 brings the sum back to a byte: white gives
        // 256 * 255 >> 8 = 255. Blue comes first in the row.
        d[x] = static_cast<uint8_t>((29 * p[0] + 150 * p[1] + 77 * p[2]) >> 8);  // luma
      }
      if (!progress.Step(static_cast<uint32_t>(y))) {
        FreePages(out);
        return -1;
      }
    }
    MakeGrayPalette(palette, 256, true);
    count = 256;
  } else {
    ColorReducer reducer(h.width, h.height, EFormat::kRgb24, nullptr, static_cast<uint32_t>(colors),
                         static_cast<uint32_t>(bitmap.tree_depth), bitmap.gray != 0);
    // The reducer must see every row before it can build the palette, and the palette must exist
    // before a row can be mapped. The source is therefore converted twice, and progress is
    // reported in the second pass only.
    for (int32_t y = 0; y < h.height; ++y)
      reducer.AddRow(to24.ConvertRow(y, nullptr));
    count = reducer.BuildPalette(palette);
    if (!reducer.PrepareMapping(option != 0, 8)) {
      FreePages(out);
      return -1;
    }
    for (int32_t y = 0; y < h.height; ++y) {
      reducer.MapRowTo(out + stride * uint64_t(y), to24.ConvertRow(y, nullptr));
      if (!progress.Step(static_cast<uint32_t>(y))) {
        FreePages(out);
        return -1;
      }
    }
    // A gray entry has equal red and blue, so the exchange would change nothing and is left out
    // for gray.
    if (bitmap.gray != 0)
      GrayscaleRgb32(reinterpret_cast<uint8_t*>(palette), count);
    else if (swap)
      SwapPalette(palette, static_cast<int>(count));
  }
  // The whole table is copied into the header below, so entries past the count are cleared to
  // leave nothing behind. Used entries are made opaque.
  for (uint32_t i = count; i < 256; ++i)
    palette[i] = 0;
  for (uint32_t i = 0; i < count; ++i)
    palette[i] |= 0xFF000000u;
  // The old pixels may go only now, after the last source row has been read.
  TakePixels(bitmap, out, EFormat::kIndexed8, dword_aligned);
  std::memcpy(h.palette, palette, sizeof(palette));
  bitmap.palette_entries = static_cast<int32_t>(count);
  return static_cast<int32_t>(count);
}

namespace {

// Background of a picture: three channels of fill by their high bytes, `low` in the lowest
// byte of the pixel word.
uint32_t Background(const Color64& fill, int low) {
  // Each 16-bit channel gives its high byte. Channels 0x1200, 0x3400 and 0x5600 make 0x563412 when
  // `low` is 0, and 0x123456 for other values.
  const auto b = [&](int i) { return uint32_t{static_cast<uint8_t>(fill.c[i] >> 8)}; };
  return low == 0 ? b(0) | (b(1) << 8) | (b(2) << 16) : b(2) | (b(1) << 8) | (b(0) << 16);
}

// Draws the bitmap's picture at its size into new RGBA_32 pixels that the bitmap owns.
ERetcode RenderIntoPixels(MemoryBitmap& bitmap,
                          float first_dpi,
                          float second_dpi,
                          uint32_t background) {
  CoreBitmap& h = bitmap.header;
  // RenderPicture takes the size by pointer and can change it, so it works on copies. The header
  // gets the final size only when there are pixels to go with it.
  int32_t w = h.width;
  int32_t hh = h.height;
  uint8_t* pixels = RenderPicture(dynamic_cast<Picture*>(bitmap.picture), first_dpi, second_dpi, &w,
                                  &hh, background);
  if (pixels == nullptr)
    return kOMEM;
  TakePixels(bitmap, pixels, EFormat::kRgba32, true);
  h.width = w;
  h.height = hh;
  return kRCOK;
}

}  // namespace

// Converts in place to the target format and padding. Targets not listed below give kUNSF, and a
// bitmap with neither pixels nor picture counts as done.
ERetcode ConvertTo(MemoryBitmap& bitmap,
                   EFormat target,
                   bool dword_aligned,
                   float first_dpi,
                   float second_dpi,
                   Color64 fill,
                   bool swap) {
  CoreBitmap& h = bitmap.header;
  if (h.pixels == nullptr) {
    if (bitmap.picture == nullptr)
      return kRCOK;
    switch (target) {
      case EFormat::kRgba32:
      case EFormat::kRgb48:
      case EFormat::kRgba64:
        // No deeper rendering exists: the deep targets get RGBA_32 pixels too.
        TSL_RETURN_IF_ERROR(RenderIntoPixels(bitmap, first_dpi, second_dpi, Background(fill, 0)));
        // The whole image can be handled as one run because rows of 4-byte pixels have no padding
        // between them.
        if (swap)
          SwapRedBlue32(h.pixels, static_cast<size_t>(h.width) * static_cast<size_t>(h.height));
        return kRCOK;
      case EFormat::kRgb24:
        // The picture is drawn in four bytes first and then narrowed to three, which also applies
        // the padding and the exchange asked for.
        TSL_RETURN_IF_ERROR(RenderIntoPixels(bitmap, first_dpi, second_dpi, Background(fill, 2)));
        return ToTrueColour(bitmap, false, dword_aligned, swap);
      case EFormat::kGray1:
      case EFormat::kIndexed4:
      case EFormat::kIndexed8:
        // Reduced below like any RGBA_32 image.
        TSL_RETURN_IF_ERROR(RenderIntoPixels(bitmap, first_dpi, second_dpi, Background(fill, 2)));
        break;
      default:
        return kUNSF;
    }
  }
  // Read after the drawing step above, which replaces the pixels and sets a new row length.
  const bool aligned_now = IsAligned(h);
  switch (target) {
    case EFormat::kGray1:
      if (h.format == EFormat::kGray1 && aligned_now == dword_aligned)
        return kRCOK;
      // The pixels already have one bit, so only the padding changes and the colours need no
      // reduction.
      if (h.format == EFormat::kGray1)
        return ConvertRows(bitmap, target, dword_aligned, false, "prepare...");
      return ReduceAndPack(bitmap, 2, 1, target, dword_aligned, false);
    case EFormat::kIndexed4: {
      if (h.format == EFormat::kIndexed4)
        return kRCOK;
      ERetcode rc = kRCOK;
      if (h.format == EFormat::kGray1) {
        // The single bits are spread to one byte each first, as packed rows, and the reduction
        // then works on that 8-bit image.
        rc = UnpackIndices(bitmap, false);
        if (rc.ok()) {
          uint8_t* one_byte = h.pixels;
          const bool saved = bitmap.owns != 0;
          rc = ReduceAndPack(bitmap, 16, 4, target, dword_aligned, false);
          (void)one_byte;
          (void)saved;
        }
      } else {
        rc = ReduceAndPack(bitmap, 16, 4, target, dword_aligned, false);
      }
      // The reduction was called without swap, so the palette is exchanged once, here. The pixels
      // are indices and stay as they are.
      if (rc.ok() && swap)
        SwapPalette(h.palette, 16);
      return rc;
    }
    case EFormat::kIndexed8: {
      ERetcode rc = kRCOK;
      // Nothing is left to do only when the palette is full and the padding fits. An 8-bit image
      // with fewer entries goes on to ConvertRows.
      if (h.format == EFormat::kIndexed8 && bitmap.palette_entries >= 256 &&
          aligned_now == dword_aligned)
        return kRCOK;
      // Smaller indices are only widened, which keeps the colours exactly; no reduction takes
      // place.
      if (h.format == EFormat::kGray1 || h.format == EFormat::kIndexed1 ||
          h.format == EFormat::kIndexed4 || h.format == EFormat::kIndexed2) {
        rc = UnpackIndices(bitmap, dword_aligned);
      } else if (h.format == EFormat::kIndexed8) {
        rc = ConvertRows(bitmap, target, dword_aligned, false, "prepare...");
      } else {
        // The bitmap's own entry count sets how many colours are kept. A value below 0 or above
        // 256 means 256; a 0 or 1 is raised to 2 inside Quantize.
        int32_t colors = bitmap.palette_entries < 0 || bitmap.palette_entries > 256
                             ? 256
                             : bitmap.palette_entries;
        rc = ReduceAndPack(bitmap, colors, 8, target, dword_aligned, false);
        if (rc.ok() && bitmap.palette_entries < 0)
          rc = kIERR;
      }
      if (rc.ok() && swap)
        SwapPalette(h.palette, 256);
      return rc;
    }
    case EFormat::kRgb24:
      if (h.format == EFormat::kRgb24 && aligned_now == dword_aligned)
        return kRCOK;
      return ToTrueColour(bitmap, false, dword_aligned, swap);
    case EFormat::kRgba32:
      if (h.format == EFormat::kRgba32)
        return kRCOK;
      // Padding is always asked for here, since it adds nothing to 4-byte pixels.
      return ToTrueColour(bitmap, true, true, swap);
    case EFormat::kRgb48:
    case EFormat::kRgba64:
      // A wanted exchange forces the conversion even when format and padding fit, because here the
      // channels lie in the pixels and not in a palette.
      if (h.format == target && aligned_now == dword_aligned && !swap)
        return kRCOK;
      return ConvertRows(bitmap, target, dword_aligned, swap, "prepare...");
    default:
      return kUNSF;
  }
}

bool SwapRedBlue(MemoryBitmap& bitmap) {
  CoreBitmap& h = bitmap.header;
  if (bitmap.picture != nullptr || h.pixels == nullptr)
    return false;
  const uint32_t type = ColorType(h.format);
  // Gray and indexed pixels hold palette positions, so exchanging the palette's channels recolours
  // the image without touching a pixel.
  if (type == kColorGray || type == kColorIndexed) {
    SwapPalette(h.palette, 256);
    return true;
  }
  const uint64_t stride = h.GetRowBytes();
  // Done row by row, because padded rows have bytes between them that are not pixels.
  for (int32_t y = 0; y < h.height; ++y) {
    uint8_t* row = h.pixels + stride * uint64_t(y);
    const auto n = static_cast<size_t>(h.width);
    switch (h.format) {
      case EFormat::kRgb24:
        SwapRedBlue24(row, n);
        break;
      case EFormat::kRgba32:
      case EFormat::kRgbx32:
        SwapRedBlue32(row, n);
        break;
      case EFormat::kRgb48:
        SwapRedBlue48(row, n);
        break;
      case EFormat::kRgba64:
        SwapRedBlue64(row, n);
        break;
      default:
        break;
    }
  }
  return true;
}

// The rotated image comes back in a header of its own. On an error the function returns before
// TakePixels, so no new pixels are attached. `fill` is given as red, green, blue, alpha.
ERetcode RotateBitmap(MemoryBitmap& bitmap,
                      double angle,
                      uint32_t flags,
                      const uint8_t fill[4],
                      const char* caption) {
  Rotate rotate(flags, bitmap.progress, bitmap.progress_user, caption);
  CoreBitmap result;
  const Color64 background = Color64::FromRGBA8(fill[0], fill[1], fill[2], fill[3]);
  const ERetcode rc = rotate.Run(&bitmap.header, &result, angle, background);
  if (!rc.ok())
    return rc;
  const bool aligned = result.bytes_per_line == -1;
  TakePixels(bitmap, result.pixels, result.format, aligned);
  // TakePixels knows only -1 and 0, so a row length given in bytes is copied over it. It has to
  // come after that call.
  bitmap.header.bytes_per_line = result.bytes_per_line;
  // The turn can change the size: a quarter turn of 200 by 100 gives 100 by 200. The header must
  // match the new pixels before anyone reads a row.
  bitmap.header.width = result.width;
  bitmap.header.height = result.height;
  std::memcpy(bitmap.header.palette, result.palette, sizeof(result.palette));
  return kRCOK;
}

ERetcode MirrorRaster(uint8_t* pixels,
                      int32_t width,
                      int32_t height,
                      EFormat format,
                      bool dword_aligned,
                      bool vertical,
                      bool horizontal,
                      ProgressCallback progress,
                      void* progress_user,
                      const char* caption) {
  // Asking for no mirroring at all is an error, so a caller checks the two flags first, as
  // OrientPage does.
  if (pixels == nullptr || (!vertical && !horizontal))
    return kBADA;
  // Other depths, 16 bits for one, return success with the pixels unchanged.
  switch (BitsPerPixel(format)) {
    case 1:
    case 4:
    case 8:
    case 24:
    case 32:
    case 48:
    case 64:
      break;
    default:
      return kRCOK;
  }
  // The header only borrows the pixels for this call. Nothing is read back from it, so the
  // mirrored image is in the caller's buffer.
  CoreBitmap header;
  header.pixels = pixels;
  header.width = width;
  header.height = height;
  header.format = format;
  header.bytes_per_line = dword_aligned ? -1 : 0;
  // OrientRaster takes horizontal before vertical, the reverse of this function. Both are bools,
  // so a mix-up would still compile.
  return OrientRaster(header, horizontal, vertical, progress, progress_user, caption);
}

// The bitmap is const, but its pixels change all the same: const protects the header's pointer,
// not the bytes behind it.
ERetcode MirrorBitmap(const MemoryBitmap& bitmap,
                      bool vertical,
                      bool horizontal,
                      ProgressCallback progress,
                      void* progress_user,
                      const char* caption) {
  const CoreBitmap& h = bitmap.header;
  return MirrorRaster(h.pixels, h.width, h.height, h.format, IsAligned(h), vertical, horizontal,
                      progress, progress_user, caption);
}

// Expands in the normal order and then exchanges red and blue in the destination; the palette
// itself is only read.
void ExpandToRgba32Swapped(uint8_t* destination,
                           const uint8_t* source,
                           size_t count,
                           const uint32_t* palette,
                           uint32_t bits) {
  ExpandToRgb32(destination, source, count, palette, bits);
  SwapRedBlue32(destination, count);
}

void ExpandToRgb24Swapped(uint8_t* destination,
                          const uint8_t* source,
                          size_t count,
                          const uint32_t* palette,
                          uint32_t bits) {
  ExpandToRgb24(destination, source, count, palette, bits);
  SwapRedBlue24(destination, count);
}

// The buffers must not overlap: byte 0 of a pixel is written before the source's byte 0 is read.
// The same holds for the three copying functions below.
void RGB24ToBGRA32(uint8_t* destination, const uint8_t* source, size_t count, uint8_t alpha) {
  for (size_t i = 0; i < count; ++i) {
    destination[4 * i] = source[3 * i + 2];
    destination[4 * i + 1] = source[3 * i + 1];
    destination[4 * i + 2] = source[3 * i];
    destination[4 * i + 3] = alpha;
  }
}

void RGB48ToBGRA32(uint8_t* destination, const uint8_t* source, size_t count, uint8_t alpha) {
  for (size_t i = 0; i < count; ++i) {
    // Takes the high byte of each 16-bit channel, which lies second in memory: 0x12AB is stored as
    // AB 12 and gives 0x12. The low byte is dropped without rounding.
    destination[4 * i] = source[6 * i + 5];
    destination[4 * i + 1] = source[6 * i + 3];
    destination[4 * i + 2] = source[6 * i + 1];
    destination[4 * i + 3] = alpha;
  }
}

void SwapCopy24(uint8_t* destination, const uint8_t* source, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    destination[3 * i] = source[3 * i + 2];
    destination[3 * i + 1] = source[3 * i + 1];
    destination[3 * i + 2] = source[3 * i];
  }
}

void Rgb48ToBgr24(uint8_t* destination, const uint8_t* source, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Bytes 5, 3 and 1 are the high bytes of the third, second and first channel, so narrowing and
    // exchanging happen in one step.
    destination[3 * i] = source[6 * i + 5];
    destination[3 * i + 1] = source[6 * i + 3];
    destination[3 * i + 2] = source[6 * i + 1];
  }
}

}  // namespace glib
