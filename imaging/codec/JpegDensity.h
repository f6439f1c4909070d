// The density a JPEG file declares, in its JFIF segment or in the TIFF structure of its Exif
// block, as dots per inch (see ResolutionToDpi for a density without a unit).
#pragma once

#include <cstdint>

namespace glib::Libtiff {
class Parser;
}

namespace glib::Libjpeg {

// The JFIF segment's density: `jfif` is the segment from its "JFIF\0" identifier, at least
// 12 bytes. False when it gives none (a density of 0 or 1 per inch or centimetre is none).
bool JfifDensity(const uint8_t* jfif, float* x_dpi, float* y_dpi);

// XResolution, YResolution and ResolutionUnit of the first directory of `exif` that has both
// resolutions; false when none has a usable pair.
bool ExifDensity(const Libtiff::Parser& exif, float* x_dpi, float* y_dpi);

}  // namespace glib::Libjpeg
