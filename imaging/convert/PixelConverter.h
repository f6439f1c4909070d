// glib::PixelConverter: converts rows from one pixel format into another, one row at a time,
// with an optional exchange of the first and third colour samples, a gray pass and an alpha
// fill. Set up once per pair of formats; the row kernel is chosen then, so each row costs one
// straight loop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/base/PixelFormat.h"
#include "imaging/base/Retcode.h"

namespace glib {

struct CoreBitmap;

class PixelConverter {
 public:
  using Kernel = void (*)(const PixelConverter& converter, const uint8_t* source, uint8_t* dest);

  PixelConverter() = default;
  // Runs Setup from the bitmap at once; check setup_result().
  PixelConverter(const CoreBitmap& source, EFormat dest_format, int32_t dest_row_bytes, bool gray);
  PixelConverter(const PixelConverter&) = delete;
  PixelConverter& operator=(const PixelConverter&) = delete;
  ~PixelConverter();

  // Chooses the kernel for (source_format -> dest_format). Row bytes of 0 mean packed rows and
  // -1 rows aligned to 32 bits. source_pixels may be null when only Convert is used.
  // Results: UNSF for unsupported formats or pairs, BADA for a missing palette where one is
  // needed and for colour reductions to 8 bits or fewer (the colour reducer's work), OMEM when
  // the row buffer cannot be had.
  ERetcode Setup(const uint8_t* source_pixels,
                 uint32_t width,
                 uint32_t rows,
                 int32_t source_row_bytes,
                 EFormat source_format,
                 const uint32_t* source_palette,
                 EFormat dest_format,
                 int32_t dest_row_bytes,
                 bool gray);
  ERetcode Setup(const CoreBitmap& source, EFormat dest_format, int32_t dest_row_bytes, bool gray);

  // Converts row `index` of the source pixels into dest, or into the own row buffer when dest
  // is null. Null when the index is outside [0, rows) or there is no kernel.
  uint8_t* ConvertRow(int64_t index, uint8_t* dest);
  // Converts one row at `source` into dest; null when there is no kernel.
  uint8_t* Convert(const uint8_t* source, uint8_t* dest) const;

  // The palette that the converted rows index, for indexed destinations: the source palette
  // (gray after the gray pass), with entries 0 and 1 exchanged when 1-bit rows are inverted into
  // min_is_black order. Valid after a successful Setup.
  void DestPalette(uint32_t palette[256]) const;

  ERetcode setup_result() const { return setup_result_; }
  bool has_kernel() const { return kernel_ != nullptr; }
  uint32_t width() const { return width_; }
  uint64_t source_row_bytes() const { return source_row_bytes_; }
  uint64_t dest_row_bytes() const { return dest_row_bytes_; }

  // Options read by Setup and the kernels; set them before Setup.
  // The value written by the alpha fill; its high byte serves 8-bit formats.
  uint16_t alpha_value = 0xFFFF;
  // Gray ramps run from black (entry 0) up; also the polarity expected of 1-bit rows.
  bool min_is_black = true;
  // Overwrite the destination's alpha sample with alpha_value after each row.
  bool alpha_fill = false;
  // Exchange the first and third colour samples (blue and red in storage order): the saver's
  // "red first" option.
  bool swap = false;

  // Kernel state, read by the row kernels.
  uint32_t palette_[256] = {};
  uint8_t palette_gray_[256] = {};  // gray level of each palette entry
  uint8_t lut_[256] = {};           // palette index -> gray-ramp level (2- and 4-bit gray)
  uint32_t width_ = 0;
  bool gray_ = false;
  Kernel inner_kernel_ = nullptr;
  uint64_t copy_bytes_ = 0;

 private:
  void FreeBuffer();

  const uint8_t* pixels_ = nullptr;
  uint8_t* row_buffer_ = nullptr;
  uint32_t rows_ = 0;
  EFormat dest_format_ = EFormat::kUnknown;
  uint64_t source_row_bytes_ = 0;
  uint64_t dest_row_bytes_ = 0;
  Kernel kernel_ = nullptr;
  ERetcode setup_result_ = kUNSF;
};

// Pixel access on rows laid out packed or aligned to 32 bits. GetPixel reads a raw value of 1,
// 2, 4, 8, 16, 24, 32, 48 or 64 bits (multi-byte values little-endian); 0 outside the image and
// for other bit counts. SetPixel writes one, keeping the other bits of a shared byte; points
// outside are ignored.
uint64_t GetPixel(const uint8_t* data,
                  uint32_t width,
                  uint32_t height,
                  uint32_t bits,
                  bool aligned,
                  int64_t x,
                  int64_t y);
void SetPixel(uint8_t* data,
              uint32_t width,
              uint32_t height,
              uint32_t bits,
              bool aligned,
              int64_t x,
              int64_t y,
              uint64_t value);
// The pixel as four bytes (blue, green, red, alpha) after clamping x and y into the image:
// palette entries for 1, 4 and 8 bits, the three bytes and 255 for 24, the four bytes for 32,
// high bytes for 48 (alpha 255) and 64; 0 for other bit counts. row_bytes 0 means packed.
void GetPixelRgba(uint8_t result[4],
                  const uint8_t* data,
                  uint32_t width,
                  uint32_t height,
                  uint64_t row_bytes,
                  uint32_t bits,
                  const uint32_t* palette,
                  int64_t x,
                  int64_t y);
// Sets the fourth 16-bit sample of count 8-byte pixels.
void SetAlpha64(uint8_t* pixels, size_t count, uint16_t value);

// Blend rows with alpha over a solid colour, in place; alpha stays. Each sample k becomes
// colour_k + (sample_k - colour_k) x alpha / max, truncated toward zero.
// color: bytes 0, 1, 2 are the colour's samples in storage order.
void BlendOverColor32(uint8_t* row, size_t count, uint32_t color);
// color01: samples 0 (low half) and 1 (high half); color2: sample 2.
void BlendOverColor64(uint8_t* row, size_t count, uint32_t color01, uint32_t color2);

}  // namespace glib
