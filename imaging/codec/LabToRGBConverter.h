// Conversion of one L*a*b* sample to 8- or 16-bit sRGB: L*a*b* to XYZ against a white point,
// XYZ to linear RGB through the sRGB matrix, then gamma through 1,501-entry tables. Used by
// the TIFF reader (CIE, ICC and ITU L*a*b*) and by the JPEG decoder (explicit value ranges).
#pragma once

#include <cstdint>

#include "imaging/base/Retcode.h"

namespace glib {

class LabToRGBConverter {
 public:
  static constexpr int kGammaEntries = 1501;
  // Input kinds: CIE (signed a and b), ICC (a and b offset by half the range), ITU (the
  // T.42 offsets) and explicit ranges.
  enum Kind : int32_t { kCIE = 0, kICC = 1, kITU = 2, kRanges = 3 };

  // `ranges`: L min, L max, a min, a max, b min, b max; required for kind 3, ignored else.
  // "BADA" for an unknown kind, a depth other than 8 or 16, or kind 3 without ranges.
  ERetcode Init(float x0, float y0, float z0, int32_t bits, int32_t kind, const float* ranges);
  // White point from its chromaticity (null: D50).
  ERetcode InitFromWhitePoint(const float* xy, int32_t bits, int32_t kind, const float* ranges);

  // One L, a, b triple: bytes for 8 bits, 16-bit values in machine order for 16 bits. The
  // result is left in red, green and blue (0 to 2^bits - 1).
  void Convert(const void* sample);

  int32_t bits() const { return bits_; }

  float L = 0, a = 0, b = 0;
  float X = 0, Y = 0, Z = 0;
  uint16_t red = 0, green = 0, blue = 0;

 private:
  void ReadSample(const void* sample);
  uint16_t Gamma(const float* table, float value) const;

  float x0_ = 0, y0_ = 0, z0_ = 0;
  float l_offset_ = 0, l_step_ = 1, a_offset_ = 0, a_step_ = 1, b_offset_ = 0, b_step_ = 1;
  float l_scale_ = 1, a_divisor_ = 500, b_divisor_ = 200;
  float step_ = (100.0f - 1.0f) / 1500.0f;
  float max_code_ = 255;
  int32_t bits_ = 8;
  int32_t kind_ = kCIE;
  float gamma_[3][kGammaEntries] = {};
};

}  // namespace glib
