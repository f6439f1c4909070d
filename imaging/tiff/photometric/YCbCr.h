// YCbCr to RGB for uncompressed TIFF pieces: fixed-point tables built from the luma
// coefficients and one row routine per subsampling, writing 24-bit pixels blue first.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/base/Retcode.h"

namespace glib::Libtiff {

struct YCbCrTables {
  // Clamp table indexed from kClampBias, so that any sum from -256 to 767 maps to 0..255.
  static constexpr int kClampBias = 256;

  // Builds the tables for these coefficients and subsampling (h, v).
  void Init(float luma_red, float luma_green, float luma_blue, uint32_t h, uint32_t v);
  // Fixed-point factors of the last Init (red from Cr, blue from Cb, green from Cr and Cb).
  int32_t factor(int i) const { return factors[i]; }
  bool SupportedKey() const;

  // Converts one piece (strip or tile) of `width` x `height` pixels of contiguous data units
  // into rows of 3-byte pixels `stride` bytes apart. False, with nothing past the source
  // read, when the source holds fewer units than the piece needs or the key is unsupported.
  bool ConvertPiece(const uint8_t* source,
                    size_t source_size,
                    uint32_t width,
                    uint32_t height,
                    uint8_t* out,
                    size_t stride) const;

  // One pixel: blue, green, red.
  void Pixel(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* bgr) const;

  uint8_t clamp[1024] = {};
  int32_t cr_to_red[256] = {};
  int32_t cb_to_blue[256] = {};
  int32_t cr_to_green[256] = {};
  int32_t cb_to_green[256] = {};
  float luma[3] = {};
  uint8_t key = 0x22;
  int32_t factors[4] = {};
};

// True when (h, v) is a subsampling the row routines take with more than one luma sample in
// a unit: the data are then rows of units, not rows of pixels.
bool SubsampledUnits(uint32_t h, uint32_t v);

// Layout check before a YCbCr piece is read: the row routines take 8-bit contiguous units
// only. "UNSF" for other depths and for planar data, with the message in `message`.
ERetcode CheckYCbCrLayout(uint32_t bits_per_sample,
                          uint32_t planar,
                          uint32_t h,
                          uint32_t v,
                          char* message,
                          size_t message_size);

}  // namespace glib::Libtiff
