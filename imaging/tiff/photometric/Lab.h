// L*a*b* rows of TIFF images to RGB pixels, and the index palette of ITU L*a*b* images whose
// T.43 preamble carries one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/base/Retcode.h"
#include "imaging/codec/LabToRGBConverter.h"
#include "imaging/tiff/T43Preamble.h"

namespace glib::Libtiff {

// `count` contiguous L, a, b pixels of `sample_bytes` (1, or 2 stored most significant byte
// first) to 3-byte pixels blue first; a converter of 16 bits gives the high bytes.
void LabRowToBGR8(LabToRGBConverter& converter,
                  const uint8_t* source,
                  size_t count,
                  uint32_t sample_bytes,
                  uint8_t* out);
// 16-bit samples (most significant byte first) to 16-bit pixels blue first, machine order.
void LabRowToBGR16(LabToRGBConverter& converter,
                   const uint8_t* source,
                   size_t count,
                   uint16_t* out);

// One row of plane `plane` (0 L, 1 a, 2 b) of a planar image: each sample waits in its part
// of the output pixel until the third plane arrives, then the pixel is converted in place.
// 16-bit samples (most significant byte first) keep their high byte for 3-byte output (the
// low byte taken as 0) and all 16 bits for 6-byte output (`wide`).
void LabPlaneRow(LabToRGBConverter& converter,
                 const uint8_t* source,
                 size_t count,
                 uint32_t sample_bytes,
                 uint32_t plane,
                 bool wide,
                 uint8_t* out);

// The converter of an ITU L*a*b* image: D65 or D50 from the preamble's illuminant segment,
// else the WhitePoint tag's chromaticity (null: D50); kind 2 with the ITU default ranges.
ERetcode InitITULab(LabToRGBConverter& converter,
                    const T43Preamble& preamble,
                    const float* white_point);

// The 256 palette entries (blue, green, red, 255) of an ITU L*a*b* index image. 16-bit
// entries are taken by their high byte; entries the preamble does not hold are black.
// "UNSF" without a palette segment.
ERetcode BuildITULabPalette(LabToRGBConverter& converter,
                            const T43Preamble& preamble,
                            uint8_t palette[256][4]);

// Reverses the bit order of every byte (FillOrder 2 data read as FillOrder 1).
void ReverseBitsInPlace(uint8_t* data, size_t size);

}  // namespace glib::Libtiff
