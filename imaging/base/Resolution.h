// Densities read from files: a resolution pair and its unit (the TIFF and Exif
// ResolutionUnit, the JFIF density units) as dots per inch.
#pragma once

#include <cstdint>

namespace glib {

enum class ResolutionUnit { kNone, kInch, kCentimetre };

// The unit of a TIFF or Exif ResolutionUnit value: 1 none, 3 centimetres, anything else
// inches (the tag's default).
ResolutionUnit TiffResolutionUnit(uint32_t value);

// The pair (x, y) in `unit` as dots per inch into *x_dpi, *y_dpi. A pair without a unit is
// only the pixels' aspect ratio, not a density: the lower density becomes 96 dpi and the other
// keeps the ratio, so that the picture is never larger than at 96 dpi. False, the outputs
// untouched, when a value is not a positive finite density.
bool ResolutionToDpi(ResolutionUnit unit, double x, double y, float* x_dpi, float* y_dpi);

}  // namespace glib
