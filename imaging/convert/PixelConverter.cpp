// The pixel-type converter: its set-up (row sizes, palettes and lookup tables) and the row
// calls; the kernels are in PixelKernels.cpp.
#include "imaging/convert/PixelConverter.h"

#include <cstring>

#include "imaging/base/RowConvert.h"
#include "imaging/base/system/CpuLevel.h"
#include "imaging/base/system/Memory.h"
#include "imaging/convert/PixelKernels.h"
#include "imaging/spool/CoreBitmap.h"

namespace glib {
namespace {

uint64_t ResolveRowBytes(int32_t row_bytes, uint32_t width, uint32_t bpp) {
  if (row_bytes > 0) {
    return static_cast<uint64_t>(row_bytes);
  }
  return RowBytes64(width, bpp, row_bytes == -1);
}

}  // namespace

PixelConverter::PixelConverter(const CoreBitmap& source,
                               EFormat dest_format,
                               int32_t dest_row_bytes,
                               bool gray) {
  setup_result_ = Setup(source, dest_format, dest_row_bytes, gray);
}

PixelConverter::~PixelConverter() {
  FreeBuffer();
}

void PixelConverter::FreeBuffer() {
  MemDelete(row_buffer_);
  row_buffer_ = nullptr;
}

ERetcode PixelConverter::Setup(const CoreBitmap& source,
                               EFormat dest_format,
                               int32_t dest_row_bytes,
                               bool gray) {
  const uint32_t width = source.width > 0 ? static_cast<uint32_t>(source.width) : 0;
  const uint32_t rows = source.height > 0 ? static_cast<uint32_t>(source.height) : 0;
  return Setup(source.pixels, width, rows, source.bytes_per_line, source.format, source.palette,
               dest_format, dest_row_bytes, gray);
}

ERetcode PixelConverter::Setup(const uint8_t* source_pixels,
                               uint32_t width,
                               uint32_t rows,
                               int32_t source_row_bytes,
                               EFormat source_format,
                               const uint32_t* source_palette,
                               EFormat dest_format,
                               int32_t dest_row_bytes,
                               bool gray) {
  gray_ = gray;
  kernel_ = nullptr;
  inner_kernel_ = nullptr;
  FreeBuffer();
  setup_result_ = kUNSF;

  const uint32_t src_top = FormatValue(source_format) >> 24;
  const uint32_t dst_top = FormatValue(dest_format) >> 24;
  if ((src_top & 3) == 0 || (dst_top & 3) == 0) {
    return setup_result_ = kUNSF;
  }
  if (((src_top & 2) != 0 || (dst_top & 2) != 0) && source_palette == nullptr) {
    return setup_result_ = kBADA;
  }
  const uint32_t sdt = DataType(source_format);
  const uint32_t ddt = DataType(dest_format);
  if ((sdt != kDataUInt && sdt != kDataFloat) || (ddt != kDataUInt && ddt != kDataFloat)) {
    return setup_result_ = kUNSF;
  }

  const uint32_t src_bpp = SamplesPerPixel(source_format) * EffectiveBits(source_format);
  const uint32_t dst_bpp = SamplesPerPixel(dest_format) * EffectiveBits(dest_format);
  pixels_ = source_pixels;
  width_ = width;
  rows_ = rows;
  dest_format_ = dest_format;

  std::memset(palette_, 0, sizeof(palette_));
  const uint32_t entries = src_bpp >= 32 ? 1 : (src_bpp >= 8 ? 256 : (1u << src_bpp));
  if (source_palette != nullptr) {
    std::memcpy(palette_, source_palette, size_t{entries} * 4);
  } else if (ColorType(source_format) == kColorGray && src_bpp <= 8) {
    // A gray source without a palette is read through its own ramp.
    MakeGrayPalette(palette_, entries, min_is_black);
  }
  // The gray option makes the palette gray by the colours' luma, as true-colour rows gray (a
  // palette picture then grays as its colours would, whatever order the saver writes).
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t e = palette_[i];
    if (gray_) {
      const uint32_t g = Gray(e & 0xFF, (e >> 8) & 0xFF, (e >> 16) & 0xFF);
      palette_[i] = (e & 0xFF000000u) | g * 0x010101u;
    }
    const uint32_t f = palette_[i];
    palette_gray_[i] = static_cast<uint8_t>(Gray(f & 0xFF, (f >> 8) & 0xFF, (f >> 16) & 0xFF));
  }

  if (!(dst_bpp > 8 || src_bpp < 9 || gray_ || (src_top == 1 && dst_top == 1))) {
    return setup_result_ = kBADA;
  }

  source_row_bytes_ = ResolveRowBytes(source_row_bytes, width, src_bpp);
  dest_row_bytes_ = ResolveRowBytes(dest_row_bytes, width, dst_bpp);
  copy_bytes_ = source_row_bytes_ < dest_row_bytes_ ? source_row_bytes_ : dest_row_bytes_;

  if (source_pixels != nullptr) {
    if (dest_row_bytes_ > SIZE_MAX ||
        (row_buffer_ = static_cast<uint8_t*>(MemNew(static_cast<size_t>(dest_row_bytes_)))) ==
            nullptr) {
      return setup_result_ = kOMEM;
    }
  }

  if (dst_top == 1 && src_bpp <= 8 && dst_bpp >= 2 && dst_bpp <= 7) {
    uint32_t ramp[128];
    const uint32_t levels = 1u << dst_bpp;
    MakeGrayPalette(ramp, levels, min_is_black);
    const uint32_t n = 1u << src_bpp;
    for (uint32_t i = 0; i < n && i < 256; ++i) {
      lut_[i] = static_cast<uint8_t>(
          NearestPaletteIndex(reinterpret_cast<const uint8_t*>(&palette_[i]), ramp, levels));
    }
  }

  // Rows are copied unchanged only between formats of the same declared layout: a format whose
  // samples the converter widens (three 1-bit samples counted as 24 bits) has shorter rows than
  // the copy would read.
  const bool same_layout =
      src_bpp == dst_bpp && BitsPerPixel(source_format) == BitsPerPixel(dest_format);
  kernel_ = ChooseKernel(source_format, dest_format, swap || gray_, same_layout, alpha_fill,
                         &inner_kernel_);
  return setup_result_ = kernel_ != nullptr ? kRCOK : kUNSF;
}

void PixelConverter::DestPalette(uint32_t palette[256]) const {
  std::memcpy(palette, palette_, sizeof(palette_));
  const Kernel rows = inner_kernel_ != nullptr ? inner_kernel_ : kernel_;
  if (CopiesBits1(rows) && (palette_[0] < palette_[1]) != min_is_black) {
    palette[0] = palette_[1];
    palette[1] = palette_[0];
  }
}

uint8_t* PixelConverter::ConvertRow(int64_t index, uint8_t* dest) {
  if (kernel_ == nullptr || pixels_ == nullptr || index < 0 || index >= int64_t{rows_}) {
    return nullptr;
  }
  if (dest == nullptr) {
    dest = row_buffer_;
  }
  kernel_(*this, pixels_ + static_cast<uint64_t>(index) * source_row_bytes_, dest);
  return dest;
}

uint8_t* PixelConverter::Convert(const uint8_t* source, uint8_t* dest) const {
  if (kernel_ == nullptr || source == nullptr || dest == nullptr) {
    return nullptr;
  }
  kernel_(*this, source, dest);
  return dest;
}

}  // namespace glib
