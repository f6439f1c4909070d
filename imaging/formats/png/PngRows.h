// The pixel side of the PNG codec: the standard's row filters, gamma tables and the row
// converters from a stored PNG row to the imaging core's layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imaging/base/PixelFormat.h"

namespace glib {

// Undoes filter type 0-4 of one row against the previous unfiltered row; other types leave
// the row as it is. Bytes per pixel for the filters is (bits_per_pixel + 7) / 8.
void PngUnfilterRow(uint8_t* row,
                    const uint8_t* previous,
                    size_t row_bytes,
                    uint32_t bits_per_pixel,
                    uint8_t filter);
// Applies filter type 0-4 in place (working from the end of the row backwards).
void PngFilterRow(uint8_t* row,
                  const uint8_t* previous,
                  size_t row_bytes,
                  uint32_t bits_per_pixel,
                  uint8_t filter);

// Nothing when the exponent is not above 0; else entry 0 is 0 and entry i is
// trunc(M x exp(ln(i / M) / exponent) + 0.5) clamped to 0..M.
void BuildGammaTable8(uint8_t* table, double exponent);
void BuildGammaTable16(uint16_t* table, double exponent);

struct GammaTables {
  uint8_t table8[256] = {};
  std::unique_ptr<uint16_t[]> table16;
  double exponent = 0.0;
  // Builds the 16-bit table (depth 16) or the 8-bit one; false when memory fails.
  bool Build(double gamma_exponent, bool sixteen_bit);
  // Passes bytes 0 to 2 of each entry through the 8-bit table; alpha stays.
  void ApplyToPixels(uint32_t* pixels, size_t count) const;
};

struct PngRowParams {
  size_t count = 0;                   // pixels
  size_t bytes = 0;                   // bytes of a stored row, for the copy of equal layouts
  const uint32_t* palette = nullptr;  // blue-first entries
  uint16_t transparency[3] = {};      // red, green, blue (gray in all three)
  bool hasTransparency = false;
  const uint16_t* gamma16 = nullptr;
  const uint8_t* gamma8 = nullptr;
};

using PngRowConverter = void (*)(const PngRowParams& params, const uint8_t* src, uint8_t* dst);

// The converter for a stored layout and an output layout (a byte copy for equal layouts).
PngRowConverter SelectPngRowConverter(EFormat input, EFormat output);
// True for the byte copy: the stored row bytes are the output row bytes.
bool PngRowConverterCopies(PngRowConverter converter);

}  // namespace glib
