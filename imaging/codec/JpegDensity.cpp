/*
 * Takes the two densities and their unit from a JFIF segment or an Exif directory and leaves the
 * conversion to dots per inch to ResolutionToDpi.
 */
#include "imaging/codec/JpegDensity.h"

#include "imaging/base/Resolution.h"
#include "imaging/codec/Parser.h"

namespace glib::Libjpeg {

bool JfifDensity(const uint8_t* jfif, float* x_dpi, float* y_dpi) {
  // High byte first: 0x01 0x2C gives 300.
  const int x = jfif[8] << 8 | jfif[9];
  const int y = jfif[10] << 8 | jfif[11];
  switch (jfif[7]) {
    // Without a unit the pair may be just an aspect ratio such as 1:1, so values of 1 are passed
    // on.
    case 0:
      return ResolutionToDpi(ResolutionUnit::kNone, x, y, x_dpi, y_dpi);
    case 2:
      return x > 1 && y > 1 && ResolutionToDpi(ResolutionUnit::kCentimetre, x, y, x_dpi, y_dpi);
    default:
      return x > 1 && y > 1 && ResolutionToDpi(ResolutionUnit::kInch, x, y, x_dpi, y_dpi);
  }
}

bool ExifDensity(const Libtiff::Parser& exif, float* x_dpi, float* y_dpi) {
  constexpr uint16_t kXResolution = 282, kYResolution = 283, kResolutionUnit = 296;
  for (uint32_t i = 0; i < exif.directory_count(); ++i) {
    const auto ifd = static_cast<int32_t>(i);
    float x = 0;
    float y = 0;
    if (!exif.GetItemFloat(ifd, kXResolution, &x, 1, 0) ||
        !exif.GetItemFloat(ifd, kYResolution, &y, 1, 0))
      continue;
    // Inch, the TIFF default when the tag is absent.
    uint32_t unit = 2;
    (void)exif.GetItemU32(ifd, kResolutionUnit, &unit, 1, 0);
    // The first directory with both values decides, even if its conversion fails.
    return ResolutionToDpi(TiffResolutionUnit(unit), x, y, x_dpi, y_dpi);
  }
  return false;
}

}  // namespace glib::Libjpeg
